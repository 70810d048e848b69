#include "tests/usb/testbed_clock.h"

#include <glib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace usb_emulation {

namespace {

// --- real time --------------------------------------------------------------

// A GSource that dispatches at its ready time and then waits to be set again.
gboolean dispatch_once(GSource* source, GSourceFunc callback, gpointer data) {
  g_source_set_ready_time(source, -1);
  return callback(data);
}

GSourceFuncs ONE_SHOT_FUNCS = {nullptr, nullptr, dispatch_once, nullptr, nullptr, nullptr};

class RealAlarm final : public TestbedClock::Alarm {
 public:
  RealAlarm(int64_t start_us, std::function<void()> ring) : start_us_(start_us), ring_(std::move(ring)) {}
  ~RealAlarm() override {
    if (source_ == nullptr) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    g_main_context_unref(context_);
  }
  RealAlarm(const RealAlarm&) = delete;
  RealAlarm& operator=(const RealAlarm&) = delete;

  // The source goes to the main context of the thread that first sets the
  // alarm (a chip's: umockdev's worker), which it keeps alive.
  void set(int64_t at_us) override {
    if (source_ == nullptr) {
      context_ = g_main_context_ref_thread_default();
      source_ = g_source_new(&ONE_SHOT_FUNCS, sizeof(GSource));
      g_source_set_callback(source_, on_ring, this, nullptr);
      g_source_attach(source_, context_);
    }
    g_source_set_ready_time(source_, start_us_ + at_us);
  }
  void clear() override {
    if (source_ != nullptr) g_source_set_ready_time(source_, -1);
  }

 private:
  static gboolean on_ring(gpointer self) {
    static_cast<RealAlarm*>(self)->ring_();
    return G_SOURCE_CONTINUE;
  }

  const int64_t start_us_;
  const std::function<void()> ring_;
  GMainContext* context_ = nullptr;
  GSource* source_ = nullptr;
};

class RealClock final : public TestbedClock {
 public:
  ClockKind kind() const override { return ClockKind::Real; }
  int64_t now_us() const override { return g_get_monotonic_time() - start_us_; }
  std::unique_ptr<Alarm> alarm(std::function<void()> ring) override {
    return std::make_unique<RealAlarm>(start_us_, std::move(ring));
  }
  void wait_until(int64_t) override {}

 private:
  const int64_t start_us_ = g_get_monotonic_time();
};

// --- virtual time -----------------------------------------------------------

class VirtualClock;

class VirtualAlarm final : public TestbedClock::Alarm {
 public:
  VirtualAlarm(VirtualClock& clock, std::function<void()> ring) : clock_(clock), ring_(std::move(ring)) {}
  ~VirtualAlarm() override { clear(); }
  VirtualAlarm(const VirtualAlarm&) = delete;
  VirtualAlarm& operator=(const VirtualAlarm&) = delete;

  void set(int64_t at_us) override;
  void clear() override;

 private:
  friend class VirtualClock;
  VirtualClock& clock_;
  const std::function<void()> ring_;
};

class VirtualClock final : public TestbedClock {
 public:
  ClockKind kind() const override { return ClockKind::Virtual; }
  int64_t now_us() const override {
    const std::lock_guard guard(lock_);
    return now_us_;
  }
  std::unique_ptr<Alarm> alarm(std::function<void()> ring) override {
    return std::make_unique<VirtualAlarm>(*this, std::move(ring));
  }

  void wait_until(int64_t until_us) override {
    // One client's wait at a time, so that alarms ring in order even when
    // two threads wait at once.
    const std::lock_guard waiting(waiting_);
    for (;;) {
      std::function<void()> ring;
      {
        const std::lock_guard guard(lock_);
        if (due_.empty() || due_.begin()->first.first > until_us) {
          now_us_ = std::max(now_us_, until_us);
          return;
        }
        const auto next = due_.begin();
        now_us_ = std::max(now_us_, next->first.first);
        ring = next->second->ring_;
        set_at_.erase(next->second);
        due_.erase(next);
      }
      ring();
    }
  }

  void set(VirtualAlarm* alarm, int64_t at_us) {
    const std::lock_guard guard(lock_);
    forget(alarm);
    const Key key{at_us, next_order_++};
    due_.emplace(key, alarm);
    set_at_.emplace(alarm, key);
  }
  void clear(VirtualAlarm* alarm) {
    const std::lock_guard guard(lock_);
    forget(alarm);
  }

 private:
  // When an alarm rings, and in what order it was set among those of its time.
  using Key = std::pair<int64_t, uint64_t>;

  void forget(VirtualAlarm* alarm) {
    const auto found = set_at_.find(alarm);
    if (found == set_at_.end()) return;
    due_.erase(found->second);
    set_at_.erase(found);
  }

  mutable std::mutex lock_;
  std::mutex waiting_;
  int64_t now_us_ = 0;
  uint64_t next_order_ = 0;
  std::map<Key, VirtualAlarm*> due_;
  std::map<VirtualAlarm*, Key> set_at_;
};

void VirtualAlarm::set(int64_t at_us) { clock_.set(this, at_us); }
void VirtualAlarm::clear() { clock_.clear(this); }

}  // namespace

std::unique_ptr<TestbedClock> TestbedClock::make(ClockKind kind) {
  if (kind == ClockKind::Virtual) return std::make_unique<VirtualClock>();
  return std::make_unique<RealClock>();
}

}  // namespace usb_emulation
