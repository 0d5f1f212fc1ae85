// Events: creation (with groups), signalling with notify functions run at
// their task priority level, closing, and protocol install notifications.
#include <algorithm>

#include "host/platform/call_module.h"
#include "host/platform/platform_impl.h"

namespace host {

EventRecord* Platform::Impl::FindEvent(EFI_EVENT Event) {
  // Closed records stay in Events_ but count as no event here. This lets CloseEvent still
  // recognise an event that was closed before.
  for (auto& E : P.Events_)
    if (E.get() == Event && !E->Closed) return E.get();
  return nullptr;
}

EFI_STATUS Platform::Impl::CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID* Context,
                                       const EFI_GUID* Group, EFI_EVENT* Event) {
  if (Event == nullptr) return EFI_INVALID_PARAMETER;
  // The TPL and notify function are checked only for notifying event types. For a plain event they
  // are stored unchecked.
  const bool Notifying = Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT);
  if (Notifying) {
    if (Notify == nullptr) return EFI_INVALID_PARAMETER;
    if (Tpl != TPL_CALLBACK && Tpl != TPL_NOTIFY && Tpl != TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  if ((Type & EVT_NOTIFY_SIGNAL) && (Type & EVT_NOTIFY_WAIT)) return EFI_INVALID_PARAMETER;
  auto Record = std::make_unique<EventRecord>();
  Record->Type = Type;
  Record->NotifyTpl = Tpl;
  Record->Notify = Notify;
  Record->Context = Context;
  if (Group != nullptr) Record->Group = *Group;
  *Event = Record.get();
  P.Events_.push_back(std::move(Record));
  return EFI_SUCCESS;
}

void Platform::Impl::DispatchPending() {
  // Run queued notifies whose level is above the current one, highest first.
  for (;;) {
    // std::max_element returns the first of equal maxima. Among notifies at the same level, the
    // one queued earliest runs first.
    auto It =
        std::max_element(Pending.begin(), Pending.end(), [](auto* A, auto* B) { return A->NotifyTpl < B->NotifyTpl; });
    // Only levels strictly above the current one run. A notify queued at TPL_CALLBACK while the
    // level is TPL_CALLBACK waits until RestoreTpl lowers it.
    if (It == Pending.end() || (*It)->NotifyTpl <= P.Tpl_) return;
    EventRecord* E = *It;
    Pending.erase(It);
    if (E->Closed) continue;
    // Signaled is cleared before the notify runs so the notify can signal its own event again.
    // Tpl_ is raised to the notify's level so nested signals at that level or below queue rather
    // than run.
    E->Signaled = false;
    const EFI_TPL Saved = P.Tpl_;
    P.Tpl_ = E->NotifyTpl;
    ++E->NotifyCount;
    CallModule(E->Notify, E, E->Context);
    P.Tpl_ = Saved;
  }
}

EFI_STATUS Platform::Impl::SignalEvent(EFI_EVENT Event) {
  EventRecord* E = FindEvent(Event);
  if (E == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EventRecord*> Targets;
  // Signalling a group member signals every open event in that group, including this one.
  if (E->Group) {
    for (auto& Other : P.Events_)
      if (!Other->Closed && Other->Group && *Other->Group == *E->Group) Targets.push_back(Other.get());
  } else {
    Targets.push_back(E);
  }
  for (EventRecord* T : Targets) {
    // An event already signaled is skipped, so it is never queued twice. Only EVT_NOTIFY_SIGNAL
    // events are queued; other types just get the flag set.
    if (T->Signaled) continue;
    T->Signaled = true;
    if (T->Type & EVT_NOTIFY_SIGNAL) Pending.push_back(T);
  }
  DispatchPending();
  return EFI_SUCCESS;
}

void Platform::Impl::SignalGroup(const EFI_GUID& Group) {
  // Signals the first open member found; SignalEvent then reaches the whole group. A group with no
  // open member is left alone.
  for (auto& E : P.Events_) {
    if (!E->Closed && E->Group && *E->Group == Group) {
      SignalEvent(E.get());
      return;
    }
  }
}

EFI_STATUS Platform::Impl::CloseEvent(EFI_EVENT Event) {
  EventRecord* E = FindEvent(Event);
  if (E == nullptr) {
    // CloseEvent has no error to give: on a board the event's memory is the
    // firmware's again once closed, and anything else is no event at all.
    const bool WasClosed = std::any_of(P.Events_.begin(), P.Events_.end(),
                                       [&](const auto& Record) { return Record.get() == Event; });
    ReportMisuse(WasClosed ? "CloseEvent of an event already closed" : "CloseEvent of something that is no event");
    return EFI_INVALID_PARAMETER;
  }
  // The record is kept, marked closed, and is also taken out of the pending queue and protocol
  // notifications so none of its notifies run afterwards.
  E->Closed = true;
  Pending.erase(std::remove(Pending.begin(), Pending.end(), E), Pending.end());
  Notifies.erase(
      std::remove_if(Notifies.begin(), Notifies.end(), [&](const ProtocolNotify& N) { return N.Event == Event; }),
      Notifies.end());
  return EFI_SUCCESS;
}

EFI_STATUS Platform::Impl::RegisterProtocolNotify(const EFI_GUID* Guid, EFI_EVENT Event, VOID** Registration) {
  if (Guid == nullptr || Registration == nullptr || FindEvent(Event) == nullptr) return EFI_INVALID_PARAMETER;
  *Registration = reinterpret_cast<VOID*>(NextRegistration++);
  Notifies.push_back(ProtocolNotify{*Guid, Event, *Registration});
  return EFI_SUCCESS;
}

void Platform::Impl::NotifyInstalled(const EFI_GUID& Guid) {
  // The events are collected first because SignalEvent runs notifies, which may close events and
  // so erase from Notifies while it would be iterated. The FindEvent recheck skips an event closed
  // by an earlier notify in this loop.
  std::vector<EFI_EVENT> ToSignal;
  for (auto& N : Notifies)
    if (N.Guid == Guid) ToSignal.push_back(N.Event);
  for (EFI_EVENT E : ToSignal)
    if (FindEvent(E) != nullptr) SignalEvent(E);
}

EFI_TPL Platform::Impl::RaiseTpl(EFI_TPL NewTpl) {
  const EFI_TPL Old = P.Tpl_;
  // Both misuses are reported, but the level is still set to NewTpl.
  if (NewTpl < Old) ReportMisuse("RaiseTPL to a level below the current one");
  if (NewTpl > TPL_HIGH_LEVEL) ReportMisuse("RaiseTPL above TPL_HIGH_LEVEL");
  P.Tpl_ = NewTpl;
  return Old;
}

void Platform::Impl::RestoreTpl(EFI_TPL OldTpl) {
  if (OldTpl > P.Tpl_) ReportMisuse("RestoreTPL to a level above the current one");
  P.Tpl_ = OldTpl;
  // Lowering the level can release queued notifies, which then run before RestoreTpl returns.
  DispatchPending();
}

}  // namespace host
