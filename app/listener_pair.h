// Two listeners of a run behind the one pointer of jtag/observer.h and the
// one of xsvf/observer.h: the trace and the progress line together. Every
// report goes to the first listener, then to the second; either may be
// nullptr. A report added to either interface is forwarded here too, or the
// second listener of a pair never hears of it.
#pragma once

#include "jtag/observer.h"
#include "xsvf/observer.h"

class ListenerPair final : public ScanObserver, public RunObserver {
 public:
  ListenerPair(ScanObserver* first_scan, RunObserver* first_run, ScanObserver* second_scan,
               RunObserver* second_run)
      : scan_{first_scan, second_scan}, run_{first_run, second_run} {}

  void scan_attempt(const ScanAttemptReport& report) override {
    for (ScanObserver* listener : scan_)
      if (listener != nullptr) listener->scan_attempt(report);
  }
  void joined_piece(const JoinedPieceReport& report) override {
    for (ScanObserver* listener : scan_)
      if (listener != nullptr) listener->joined_piece(report);
  }
  void run_test_wait(int32_t run_test_us, uint32_t sleep_ms) override {
    for (ScanObserver* listener : scan_)
      if (listener != nullptr) listener->run_test_wait(run_test_us, sleep_ms);
  }
  void state_wait(const StateWaitReport& report) override {
    for (ScanObserver* listener : scan_)
      if (listener != nullptr) listener->state_wait(report);
  }
  void move_refused(TapState record, TapState requested) override {
    for (ScanObserver* listener : scan_)
      if (listener != nullptr) listener->move_refused(record, requested);
  }
  void clocks_refused(TapState state, uint32_t tck_cycles) override {
    for (ScanObserver* listener : scan_)
      if (listener != nullptr) listener->clocks_refused(state, tck_cycles);
  }
  void queue_overflow(uint64_t queued_bits, uint32_t length_bits) override {
    for (ScanObserver* listener : scan_)
      if (listener != nullptr) listener->queue_overflow(queued_bits, length_bits);
  }

  void instruction_started(uint64_t ordinal, uint64_t offset, uint8_t opcode) override {
    for (RunObserver* listener : run_)
      if (listener != nullptr) listener->instruction_started(ordinal, offset, opcode);
  }
  void instruction_done(const InstructionReport& report) override {
    for (RunObserver* listener : run_)
      if (listener != nullptr) listener->instruction_done(report);
  }
  void run_ended(RunResult result, XsvfRunEnd end, uint64_t bytes) override {
    for (RunObserver* listener : run_)
      if (listener != nullptr) listener->run_ended(result, end, bytes);
  }

 private:
  ScanObserver* scan_[2];
  RunObserver* run_[2];
};
