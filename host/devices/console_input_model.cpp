// The console input model (see console_input.h).
#include "host/devices/console_input_model.h"

#include <algorithm>

#include "host/devices/model_of.h"
#include "host/platform/call_module.h"
#include "host/platform/platform.h"

namespace host {

// One model presents both the plain and the extended input protocols. Both share its key queue,
// toggle state and call record, and Registered maps either This back to the model.
struct ConsoleInput::Interface {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Plain;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Ex;
  InterfaceRegistration Registered;

  static ConsoleInput* Of(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, const char* Member) {
    return ModelOf<ConsoleInput>(This, "EFI_SIMPLE_TEXT_INPUT_PROTOCOL", Member);
  }
  static ConsoleInput* Of(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, const char* Member) {
    return ModelOf<ConsoleInput>(This, "EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL", Member);
  }

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN) {
    ConsoleInput* C = Of(This, "Reset");
    return C ? C->Reset("Reset") : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key) {
    ConsoleInput* C = Of(This, "ReadKeyStroke");
    if (C == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
    EFI_KEY_DATA Data{};
    // Reads through the extended path and hands back only the key, without its shift and toggle
    // state.
    const EFI_STATUS Status = C->Read("ReadKeyStroke", &Data);
    if (!EFI_ERROR(Status)) *Key = Data.Key;
    return Status;
  }
  static EFI_STATUS EFIAPI ResetEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, BOOLEAN) {
    ConsoleInput* C = Of(This, "Reset");
    return C ? C->Reset("ResetEx") : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_DATA* Key) {
    ConsoleInput* C = Of(This, "ReadKeyStrokeEx");
    if (C == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
    return C->Read("ReadKeyStrokeEx", Key);
  }
  static EFI_STATUS EFIAPI SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_TOGGLE_STATE* State) {
    ConsoleInput* Model = Of(This, "SetState");
    if (Model == nullptr) return EFI_INVALID_PARAMETER;
    ConsoleInput& C = *Model;
    EFI_STATUS Status = EFI_SUCCESS;
    if (State == nullptr) {
      Status = EFI_INVALID_PARAMETER;
    } else if (!(*State & EFI_TOGGLE_STATE_VALID)) {
      Status = EFI_UNSUPPORTED;
    } else {
      C.Toggles_ = *State;
    }
    C.Calls_.push_back(InputCall{"SetState", Status, {}});
    return Status;
  }
  static EFI_STATUS EFIAPI RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_DATA* Key,
                                             EFI_KEY_NOTIFY_FUNCTION Function, VOID** Handle) {
    ConsoleInput* Model = Of(This, "RegisterKeyNotify");
    if (Model == nullptr) return EFI_INVALID_PARAMETER;
    ConsoleInput& C = *Model;
    EFI_STATUS Status = EFI_SUCCESS;
    if (Key == nullptr || Function == nullptr || Handle == nullptr) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      C.Notifies_.emplace_back(*Key, Function);
      // The handle is the registration's number, counted from 1.
      *Handle = reinterpret_cast<VOID*>(static_cast<UINTN>(C.Notifies_.size()));
    }
    // The call is recorded whether it succeeded or not, with the key when one was given.
    C.Calls_.push_back(InputCall{"RegisterKeyNotify", Status, Key ? Key->Key : EFI_INPUT_KEY{}});
    return Status;
  }
  static EFI_STATUS EFIAPI UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, VOID* Handle) {
    ConsoleInput* Model = Of(This, "UnregisterKeyNotify");
    if (Model == nullptr) return EFI_INVALID_PARAMETER;
    ConsoleInput& C = *Model;
    const UINTN Number = reinterpret_cast<UINTN>(Handle);
    EFI_STATUS Status = EFI_INVALID_PARAMETER;
    // Unregistering clears the function but keeps its slot, so later numbers stay valid.
    // Unregistering the same handle twice, or 0, fails with EFI_INVALID_PARAMETER.
    if (Number >= 1 && Number <= C.Notifies_.size() && C.Notifies_[Number - 1].second != nullptr) {
      C.Notifies_[Number - 1].second = nullptr;
      Status = EFI_SUCCESS;
    }
    C.Calls_.push_back(InputCall{"UnregisterKeyNotify", Status, {}});
    return Status;
  }
};

ConsoleInput::ConsoleInput(VirtualClock& Clock) : Interface_(std::make_unique<Interface>()), Clock_(Clock) {
  EFI_BOOT_SERVICES& B = *Platform::Current().BootServices();
  EFI_EVENT Plain = nullptr;
  EFI_EVENT Ex = nullptr;
  // Both wait events call WaitNotify with this model as context, so either one signals while a key
  // is pending.
  B.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, this, &Plain);
  B.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, this, &Ex);
  Interface_->Plain = {Interface::Reset, Interface::ReadKeyStroke, Plain};
  Interface_->Registered.Add(&Interface_->Plain, "EFI_SIMPLE_TEXT_INPUT_PROTOCOL", this);
  Interface_->Ex = {Interface::ResetEx,  Interface::ReadKeyStrokeEx,   Ex,
                    Interface::SetState, Interface::RegisterKeyNotify, Interface::UnregisterKeyNotify};
  Interface_->Registered.Add(&Interface_->Ex, "EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL", this);
  // Every wait the clock sees reaches OnWait, which counts only waits that include one of these
  // two key events.
  Clock.AddWaitListener([this](const EFI_EVENT* Events, UINTN Count) { OnWait(Events, Count); });
}

ConsoleInput::~ConsoleInput() = default;

EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConsoleInput::Protocol() { return &Interface_->Plain; }
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* ConsoleInput::ProtocolEx() { return &Interface_->Ex; }

EFI_STATUS ConsoleInput::Install(EFI_HANDLE* Handle) {
  Platform& P = Platform::Current();
  const EFI_STATUS Status = P.Install(Handle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, Protocol());
  if (EFI_ERROR(Status)) return Status;
  return P.Install(Handle, EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, ProtocolEx());
}

void ConsoleInput::Press(UINTN AtWait, UINT16 ScanCode, CHAR16 UnicodeChar, UINT32 ShiftState) {
  EFI_KEY_DATA Key{};
  Key.Key = {ScanCode, UnicodeChar};
  // Keys carry valid shift and toggle states; Read later replaces the toggle state with the one
  // SetState stored.
  Key.KeyState = {EFI_SHIFT_STATE_VALID | ShiftState, EFI_TOGGLE_STATE_VALID};
  Script_.push_back(Scripted{AtWait, Key, std::nullopt});
  PressDue();
}

void ConsoleInput::PressAtTime(UINT64 Time, UINT16 ScanCode, CHAR16 UnicodeChar, UINT32 ShiftState) {
  EFI_KEY_DATA Key{};
  Key.Key = {ScanCode, UnicodeChar};
  Key.KeyState = {EFI_SHIFT_STATE_VALID | ShiftState, EFI_TOGGLE_STATE_VALID};
  // A key scheduled by time ignores wait counts. PressDue's test uses AtTime whenever it is set.
  Script_.push_back(Scripted{0, Key, Time});
  PressDue();
}

void ConsoleInput::CheckStopTime() {
  // The message divides by 10'000 to report milliseconds. For example, Now() of 25'000'000 reads
  // as "2500 ms".
  if (StopAtTime_ && Clock_.Now() >= *StopAtTime_)
    throw RunStopped("stopped at " + std::to_string(Clock_.Now() / 10'000) + " ms of virtual time");
}

void ConsoleInput::Type(UINTN AtWait, const std::u16string& Text) {
  for (char16_t C : Text) Press(AtWait, SCAN_NULL, C);
}

void ConsoleInput::OnWait(const EFI_EVENT* Events, UINTN Count) {
  const bool ForKey = std::any_of(Events, Events + Count, [&](EFI_EVENT E) {
    return E == Interface_->Plain.WaitForKey || E == Interface_->Ex.WaitForKeyEx;
  });
  if (!ForKey) return;
  // The count and the stop test come before PressDue, so a run stopped at wait N never presses the
  // keys scheduled for wait N.
  ++KeyWaits_;
  if (StopAt_ && KeyWaits_ >= *StopAt_)
    throw RunStopped("stopped at the client's wait for a key number " + std::to_string(KeyWaits_));
  CheckStopTime();
  PressDue();
}

// Presses, in script order, the keys whose wait has come.
void ConsoleInput::PressDue() {
  for (auto It = Script_.begin(); It != Script_.end();) {
    // A key is due once its time is at or before Now(), or its AtWait is at most the key waits
    // counted so far. Press(0, ...) is therefore pressed at once, while Press(2, ...) waits for
    // the second key wait.
    if (It->AtTime ? *It->AtTime > Clock_.Now() : It->AtWait > KeyWaits_) {
      ++It;
      continue;
    }
    const EFI_KEY_DATA Key = It->Key;
    It = Script_.erase(It);
    Pressed_.push_back(Key);
    // Notifications match on scan code and character only, not key state. Each one runs through
    // CallModule on a copy, so a notify function cannot alter the queued key.
    for (auto& [Wanted, Function] : Notifies_)
      if (Function != nullptr && Wanted.Key.ScanCode == Key.Key.ScanCode &&
          Wanted.Key.UnicodeChar == Key.Key.UnicodeChar) {
        EFI_KEY_DATA Copy = Key;
        CallModule(Function, &Copy);
      }
  }
}

// A keyboard's reset drops the keys pressed and not read.
EFI_STATUS ConsoleInput::Reset(const char* Member) {
  // Only keys already pressed are dropped; scripted keys not yet due stay in the script.
  Pressed_.clear();
  Calls_.push_back(InputCall{Member, EFI_SUCCESS, {}});
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleInput::Read(const char* Member, EFI_KEY_DATA* Key) {
  CheckStopTime();
  // Due keys are pressed first, so a client that polls without waiting still receives keys whose
  // time has come.
  PressDue();
  if (Pressed_.empty()) {
    // A poll that finds nothing: the keyboard's scan interval goes by.
    Calls_.push_back(InputCall{Member, EFI_NOT_READY, {}});
    ++EmptyReads_;
    // Advancing the clock by one tick on each empty poll lets a polling loop move virtual time
    // forward, so timed keys come due and the time stop can fire.
    Clock_.Advance(VirtualClock::TICK);
    return EFI_NOT_READY;
  }
  *Key = Pressed_.front();
  Key->KeyState.KeyToggleState = static_cast<EFI_KEY_TOGGLE_STATE>(EFI_TOGGLE_STATE_VALID | Toggles_);
  Pressed_.pop_front();
  Calls_.push_back(InputCall{Member, EFI_SUCCESS, Key->Key});
  return EFI_SUCCESS;
}

void EFIAPI ConsoleInput::WaitNotify(EFI_EVENT Event, VOID* Context) {
  auto* C = static_cast<ConsoleInput*>(Context);
  // The event is signalled only while a pressed key is unread. A wait with an empty queue is left
  // unsignalled and keeps waiting.
  if (!C->Pressed_.empty()) Platform::Current().BootServices()->SignalEvent(Event);
}

}  // namespace host
