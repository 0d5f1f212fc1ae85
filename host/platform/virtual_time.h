// Virtual time for a client that waits: timer events, WaitForEvent,
// CheckEvent, Stall, the watchdog and GetTime on a clock that moves only
// when the client waits or stalls, so a run takes no real time and repeats
// exactly.
//
// - SetTimer arms an EVT_TIMER event (relative or periodic, in 100 ns units;
//   0 means the next tick of 10 ms); a timer that comes due signals its
//   event, which runs an EVT_NOTIFY_SIGNAL notify at its level.
// - WaitForEvent checks its events in order (running an EVT_NOTIFY_WAIT
//   event's notify so it can signal itself), returns the first signalled one
//   and clears it; while none is, the clock jumps to the next timer. A wait
//   that nothing can ever end stops the run (RunStopped), and so does a
//   watchdog that runs out.
// - Wait listeners (a keyboard model) see every WaitForEvent call before it
//   looks at its events.
// - The processor's time-stamp counter runs at 1 GHz on this clock, and HLT
//   (waiting for the next interrupt) moves the clock to the next timer; a
//   HLT with no timer armed can never end and stops the run.
//
// Install puts these services into the current platform's tables; one clock
// at a time.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/system_table.h"

namespace host {

// Ends a client's run from inside a host service: thrown through the call
// that started the client, caught by whoever started it.
struct RunStopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class VirtualClock {
 public:
  static constexpr UINT64 TICK = 100'000;  // 10 ms in 100 ns units
  static constexpr UINT64 TIME_STAMP_COUNTS_PER_UNIT = 100;  // a 1 GHz counter

  VirtualClock();
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Puts SetTimer, WaitForEvent, CheckEvent, Stall, SetWatchdogTimer and
  // GetTime of the current platform, and its processor's time-stamp counter
  // and HLT, on this clock.
  void Install();
  // The processor waits for its next interrupt: the next timer.
  void Halt();
  size_t Halts() const { return Halts_; }

  UINT64 Now() const { return Now_; }  // 100 ns units since the clock started
  // Moves the clock on, firing the timers that come due on the way.
  void Advance(UINT64 Duration);

  using WaitListener = std::function<void(const EFI_EVENT* Events, UINTN Count)>;
  void AddWaitListener(WaitListener Listener) { Listeners_.push_back(std::move(Listener)); }
  size_t Waits() const { return Waits_; }
  // The watchdog's timeout in seconds as the client last set it (0 = off).
  UINTN WatchdogSeconds() const { return WatchdogSeconds_; }

  // The services.
  EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS WaitForEvent(UINTN NumberOfEvents, EFI_EVENT* Events, UINTN* Index);
  EFI_STATUS CheckEvent(EFI_EVENT Event);
  EFI_STATUS SetWatchdogTimer(UINTN Timeout, UINT64 Code, UINTN DataSize, CHAR16* Data);

 private:
  struct Timer {
    UINT64 Deadline;
    UINT64 Period;  // 0: once
  };
  void FireDue();

  UINT64 Now_ = 0;
  std::map<EFI_EVENT, Timer> Timers_;
  std::vector<WaitListener> Listeners_;
  size_t Waits_ = 0;
  size_t Halts_ = 0;
  UINTN WatchdogSeconds_ = 0;
  UINT64 WatchdogDeadline_ = 0;
};

}  // namespace host
