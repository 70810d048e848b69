// The time of a testbed's emulated chips, in microseconds from the clock's
// start: real time, or virtual time that passes only by the chips' own waits.
//
// A chip reads the time when something happens (a URB arrives, a packet
// goes) and sets an alarm for each wait of its own (the latency timer
// running out). In real time an alarm rings when the machine's monotonic
// clock gets there, on the thread that set it, and a client that waits for
// the chip waits that long. In virtual time the clock stands still while
// clients work, however long that takes; when a client waits for something
// that an alarm brings, the chip calls wait_until, and the clock jumps to that
// alarm at once, ringing every alarm due on the way in order. The recorded
// times are then exact, whatever the load of the machine, and a run takes no
// wall time for the chip's waits.
//
// Time that clients spend between their requests (their own work, their
// sleeps) does not pass on the virtual clock; nor does a client's own time-out,
// which runs on the client's real clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace usb_emulation {

enum class ClockKind { Real, Virtual };

class TestbedClock {
 public:
  // A wait of a chip: rings once at the time it is set for, unless set again
  // or cleared first.
  class Alarm {
   public:
    virtual ~Alarm() = default;
    // Rings at at_us (as soon as it can if that has passed); replaces what
    // the alarm was set for before.
    virtual void set(int64_t at_us) = 0;
    virtual void clear() = 0;
  };

  static std::unique_ptr<TestbedClock> make(ClockKind kind);
  virtual ~TestbedClock() = default;

  virtual ClockKind kind() const = 0;
  // Microseconds since the clock was made.
  virtual int64_t now_us() const = 0;
  // An alarm that calls ring when it rings. ring may take the locks of the
  // chip that set it: the clock calls it with no lock of its own held, and
  // nobody may hold a chip's lock while calling wait_until.
  virtual std::unique_ptr<Alarm> alarm(std::function<void()> ring) = 0;
  // A client waits for something that an alarm set for until_us brings. In
  // virtual time the clock goes to until_us now, ringing, in order of time
  // (and of setting, at one time), every alarm due by then; in real time the
  // wait takes its time and this does nothing.
  virtual void wait_until(int64_t until_us) = 0;
};

}  // namespace usb_emulation
