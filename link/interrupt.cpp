#include "link/interrupt.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#endif

volatile std::sig_atomic_t interruption = 0;

namespace {

// The longest slice of an interruptible sleep: how late an interruption may
// be seen when it does not cut the sleep itself.
constexpr std::chrono::milliseconds SLEEP_SLICE{20};

bool handlers_installed = false;

#if defined(_WIN32)

// Runs on a thread of its own. For a closed console Windows ends the process
// once the handler returns, so the handler waits there while the main thread
// lets the adapter go and exits.
BOOL WINAPI note_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (interruption != 0) TerminateProcess(GetCurrentProcess(), 3);
  interruption = static_cast<std::sig_atomic_t>(event + 1);
  if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}

#else

constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void note_interrupt_signal(int signal_number) {
  if (interruption != 0) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  interruption = signal_number;
}

void set_action(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read of the file that waits for its writer returns, and
  // the player sees the interruption.
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

#endif

}  // namespace

void ignore_closed_output() {
#if !defined(_WIN32)
  set_action(SIGPIPE, SIG_IGN);
#endif
}

void install_interrupt_handlers() {
  interruption = 0;
#if defined(_WIN32)
  SetConsoleCtrlHandler(note_console_event, TRUE);
#else
  for (int signal_number : INTERRUPT_SIGNALS) set_action(signal_number, note_interrupt_signal);
#endif
  handlers_installed = true;
}

void remove_interrupt_handlers() {
  if (handlers_installed) {
#if defined(_WIN32)
    SetConsoleCtrlHandler(note_console_event, FALSE);
#else
    for (int signal_number : INTERRUPT_SIGNALS) set_action(signal_number, SIG_DFL);
#endif
    handlers_installed = false;
  }
  interruption = 0;
}

void end_interrupted_process() {
  std::fflush(nullptr);
#if defined(_WIN32)
  std::exit(3);
#else
  const int signal_number = interruption;
  if (signal_number == 0) std::exit(3);
  set_action(signal_number, SIG_DFL);
  std::raise(signal_number);
  // Only a signal whose default action does not end the process gets here.
  std::_Exit(128 + signal_number);
#endif
}

void interruptible_sleep_ms(uint32_t milliseconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!interrupted()) {
    const Clock::time_point now = Clock::now();
    if (now >= end) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, SLEEP_SLICE));
  }
}
