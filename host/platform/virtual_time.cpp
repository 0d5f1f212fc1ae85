// Virtual time: timers, waits and stalls on a clock of our own (see virtual_time.h).
#include "host/platform/virtual_time.h"

#include "firmware/efi_time.h"
#include "host/platform/call_module.h"
#include "host/platform/platform_impl.h"

namespace host {

namespace {

// The one clock the installed services reach through Clock(). Install sets it, and only the
// destructor of that same clock clears it, so the Host functions below must not run before
// Install.
VirtualClock* Installed = nullptr;

VirtualClock& Clock() { return *Installed; }

EFI_STATUS EFIAPI HostSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  // Each service first asks the platform's fault table whether this call should fail with a chosen
  // status, and returns that status before touching the clock.
  if (auto S = Platform::Current().faults.Check("SetTimer")) return *S;
  return Clock().SetTimer(Event, Type, TriggerTime);
}

EFI_STATUS EFIAPI HostWaitForEvent(UINTN NumberOfEvents, EFI_EVENT* Events, UINTN* Index) {
  if (auto S = Platform::Current().faults.Check("WaitForEvent")) return *S;
  return Clock().WaitForEvent(NumberOfEvents, Events, Index);
}

EFI_STATUS EFIAPI HostCheckEvent(EFI_EVENT Event) {
  if (auto S = Platform::Current().faults.Check("CheckEvent")) return *S;
  return Clock().CheckEvent(Event);
}

EFI_STATUS EFIAPI HostStall(UINTN Microseconds) {
  if (auto S = Platform::Current().faults.Check("Stall")) return *S;
  // One microsecond is ten 100 ns units, so Stall(250) advances 2500 units and fires any timer
  // whose deadline falls inside that span.
  Clock().Advance(static_cast<UINT64>(Microseconds) * 10);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostSetWatchdogTimer(UINTN Timeout, UINT64 Code, UINTN DataSize, CHAR16* Data) {
  if (auto S = Platform::Current().faults.Check("SetWatchdogTimer")) return *S;
  return Clock().SetWatchdogTimer(Timeout, Code, DataSize, Data);
}

// The clock starts at midnight on the first of January 2026, UTC.
EFI_STATUS EFIAPI HostGetTime(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities) {
  if (auto S = Platform::Current().faults.Check("GetTime")) return *S;
  if (Time == nullptr) return EFI_INVALID_PARAMETER;
  // Now() counts 100 ns units. For example, 36,000,000,005 units is 3600 seconds, which gives
  // 01:00:00, and the remainder of 5 units gives 500 ns.
  const UINT64 Seconds = Clock().Now() / 10'000'000;
  *Time = EFI_TIME{2026,
                   1,
                   1,
                   static_cast<UINT8>(Seconds / 3600 % 24),
                   static_cast<UINT8>(Seconds / 60 % 60),
                   static_cast<UINT8>(Seconds % 60),
                   0,
                   static_cast<UINT32>(Clock().Now() % 10'000'000 * 100),
                   0,
                   0,
                   0};
  // A non-null Capabilities pointer is reported as misuse, but Time is already filled and the call
  // still succeeds.
  if (Capabilities != nullptr) ReportMisuse("GetTime's capabilities are not modelled by the host platform");
  return EFI_SUCCESS;
}

}  // namespace

VirtualClock::VirtualClock() = default;

// A clock that was never installed, or was replaced by another, leaves the processor hooks alone.
VirtualClock::~VirtualClock() {
  if (Installed != this) return;
  Installed = nullptr;
  Cpu& C = Platform::Current().cpu;
  C.TimeStampCounter = nullptr;
  C.Halt = nullptr;
}

void VirtualClock::Install() {
  Installed = this;
  EFI_BOOT_SERVICES& B = *Platform::Current().BootServices();
  B.SetTimer = HostSetTimer;
  B.WaitForEvent = HostWaitForEvent;
  B.CheckEvent = HostCheckEvent;
  B.Stall = HostStall;
  B.SetWatchdogTimer = HostSetWatchdogTimer;
  Platform::Current().RuntimeServices()->GetTime = HostGetTime;
  Cpu& C = Platform::Current().cpu;
  // Each 100 ns unit is worth 100 counts, so one unit of Now_ equals 100 counts and the counter
  // runs at 1 GHz.
  C.TimeStampCounter = [this] { return Now_ * TIME_STAMP_COUNTS_PER_UNIT; };
  C.Halt = [this] { Halt(); };
}

void VirtualClock::Halt() {
  ++Halts_;
  if (Timers_.empty()) throw RunStopped("HLT with no timer armed: nothing can wake the processor");
  UINT64 Next = ~0ull;
  // The earliest deadline is taken. If it has already passed, Advance(0) still fires it.
  for (auto& [Event, T] : Timers_) Next = std::min(Next, T.Deadline);
  Advance(Next > Now_ ? Next - Now_ : 0);
}

EFI_STATUS VirtualClock::SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  const EventRecord* E = Platform::Current().Internals().FindEvent(Event);
  // Only a known event created with EVT_TIMER can be armed.
  if (E == nullptr || !(E->Type & EVT_TIMER)) return EFI_INVALID_PARAMETER;
  switch (Type) {
    case TimerCancel:
      // Cancelling an event with no timer armed still succeeds.
      Timers_.erase(Event);
      return EFI_SUCCESS;
    case TimerPeriodic:
    case TimerRelative: {
      // A zero delay means one tick. With Now_ at 500, the deadline becomes 100500, and a periodic
      // timer repeats every 100000 units. Arming an armed event replaces its timer.
      const UINT64 Delay = TriggerTime == 0 ? TICK : TriggerTime;
      Timers_[Event] = Timer{Now_ + Delay, Type == TimerPeriodic ? Delay : 0};
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

void VirtualClock::FireDue() {
  Platform::Impl& I = Platform::Current().Internals();
  // Fires one timer per pass, earliest deadline first; among equal deadlines the first in map
  // order wins. The map is scanned again after each signal because a notify may arm, cancel or
  // close timers.
  for (;;) {
    auto Due = Timers_.end();
    for (auto It = Timers_.begin(); It != Timers_.end(); ++It)
      if (It->second.Deadline <= Now_ && (Due == Timers_.end() || It->second.Deadline < Due->second.Deadline)) Due = It;
    if (Due == Timers_.end()) return;
    const EFI_EVENT Event = Due->first;
    if (Due->second.Period != 0) {
      // A periodic timer is rearmed from its own deadline, not from Now_, so it keeps its phase.
      // If it fell several periods behind, the loop fires it again until it catches up.
      Due->second.Deadline += Due->second.Period;
    } else {
      Timers_.erase(Due);
    }
    // A closed event's timer goes with it.
    if (I.FindEvent(Event) == nullptr) {
      Timers_.erase(Event);
      continue;
    }
    I.SignalEvent(Event);
  }
}

void VirtualClock::Advance(UINT64 Duration) {
  // Time moves from deadline to deadline, so each timer fires with Now_ at its own deadline, and
  // Now_ never moves backwards. For example, from 0 with a duration of 300000 and a period of
  // 100000, the timer fires at 100000, 200000 and 300000.
  const UINT64 End = Now_ + Duration;
  for (;;) {
    UINT64 Next = End;
    for (auto& [Event, T] : Timers_) Next = std::min(Next, T.Deadline);
    Now_ = std::max(Now_, Next);
    FireDue();
    if (Now_ >= End) break;
  }
  // The watchdog is checked only once the whole advance is done.
  if (WatchdogDeadline_ != 0 && Now_ >= WatchdogDeadline_)
    throw RunStopped("the watchdog timer ran out (" + std::to_string(WatchdogSeconds_) + " s)");
}

EFI_STATUS VirtualClock::CheckEvent(EFI_EVENT Event) {
  Platform::Impl& I = Platform::Current().Internals();
  EventRecord* E = I.FindEvent(Event);
  if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
  if (!E->Signaled && (E->Type & EVT_NOTIFY_WAIT)) {
    // Its notify may signal it (a keyboard with a key waiting).
    const EFI_TPL Old = I.RaiseTpl(E->NotifyTpl);
    ++E->NotifyCount;
    CallModule(E->Notify, Event, E->Context);
    I.RestoreTpl(Old);
    // The event is looked up again because its notify may have closed it.
    E = I.FindEvent(Event);
    if (E == nullptr) return EFI_NOT_READY;
  }
  if (!E->Signaled) return EFI_NOT_READY;
  // A successful check consumes the signal.
  E->Signaled = false;
  return EFI_SUCCESS;
}

EFI_STATUS VirtualClock::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT* Events, UINTN* Index) {
  Platform& P = Platform::Current();
  if (NumberOfEvents == 0 || Events == nullptr || Index == nullptr) return EFI_INVALID_PARAMETER;
  if (P.CurrentTpl() != TPL_APPLICATION) return EFI_UNSUPPORTED;
  ++Waits_;
  // Listeners run once per call, not once per pass of the wait loop.
  for (auto& Listener : Listeners_) Listener(Events, NumberOfEvents);
  for (;;) {
    for (UINTN K = 0; K < NumberOfEvents; ++K) {
      const EFI_STATUS Status = CheckEvent(Events[K]);
      // Any status other than EFI_NOT_READY ends the wait, including EFI_INVALID_PARAMETER, with
      // Index set to that event's position.
      if (Status != EFI_NOT_READY) {
        *Index = K;
        return Status;
      }
    }
    if (Timers_.empty())
      throw RunStopped("WaitForEvent on " + std::to_string(NumberOfEvents) +
                       " event(s) that nothing can signal: no timer is armed");
    UINT64 Next = ~0ull;
    for (auto& [Event, T] : Timers_) Next = std::min(Next, T.Deadline);
    Advance(Next > Now_ ? Next - Now_ : 0);
  }
}

EFI_STATUS VirtualClock::SetWatchdogTimer(UINTN Timeout, UINT64 Code, UINTN DataSize, CHAR16* Data) {
  // Codes up to 0xFFFF belong to the firmware.
  if (Code <= 0xFFFF && Timeout != 0) return EFI_INVALID_PARAMETER;
  WatchdogSeconds_ = Timeout;
  // The timeout is in seconds. A value of 5 at Now_ 0 gives a deadline of 50,000,000 units, and 0
  // turns the watchdog off.
  WatchdogDeadline_ = Timeout == 0 ? 0 : Now_ + static_cast<UINT64>(Timeout) * 10'000'000;
  return EFI_SUCCESS;
}

}  // namespace host
