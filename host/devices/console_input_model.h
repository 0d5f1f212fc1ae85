// The console input model: a keyboard behind EFI_SIMPLE_TEXT_INPUT_PROTOCOL
// and EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL (one queue of keys for both), whose
// keys are pressed by a script.
//
// A scripted key is pressed during the client's n-th wait for a key (a
// WaitForEvent call naming WaitForKey or WaitForKeyEx); keys for wait 0 are
// there from the start. The run can be told to stop at the n-th wait, before
// that wait looks at any event (RunStopped). WaitForKey and WaitForKeyEx are
// EVT_NOTIFY_WAIT events that signal themselves while a key is waiting.
// Reset drops the keys already pressed, as a keyboard's reset does; keys the
// script has not pressed yet are not affected. Every call is recorded.
//
// A client may poll instead of waiting: a ReadKeyStroke(Ex) that finds no
// key takes a keyboard's scan interval (VirtualClock::kTick, 10 ms) of
// virtual time, so a client spinning on the keyboard sees time pass and its
// timers fire. For such a client the script goes by virtual time: keys
// pressed at a moment, and the run stopped at a moment (checked at every
// read and every wait for a key).
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/simple_text_input_ex.h"
#include "host/platform/virtual_time.h"

namespace host {

struct InputCall {
  std::string Member;  // "ReadKeyStroke", "ReadKeyStrokeEx", "Reset", "SetState", ...
  EFI_STATUS Status;
  EFI_INPUT_KEY Key{};  // the key handed out
};

class ConsoleInput {
 public:
  // Creates the two wait events on the current platform and listens to Clock's waits.
  explicit ConsoleInput(VirtualClock& Clock);
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  // The script.
  void Press(UINTN AtWait, UINT16 ScanCode, CHAR16 UnicodeChar, UINT32 ShiftState = 0);
  void Type(UINTN AtWait, const std::u16string& Text);
  void StopAtWait(UINTN Wait) { StopAt_ = Wait; }
  // Time in 100 ns units of the clock.
  void PressAtTime(UINT64 Time, UINT16 ScanCode, CHAR16 UnicodeChar, UINT32 ShiftState = 0);
  void StopAtTime(UINT64 Time) { StopAtTime_ = Time; }

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Protocol();
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* ProtocolEx();
  // Installs both protocols on *Handle (a new handle when it is null).
  EFI_STATUS Install(EFI_HANDLE* Handle);

  size_t KeyWaits() const { return KeyWaits_; }
  size_t EmptyReads() const { return EmptyReads_; }
  size_t KeysPending() const { return Pressed_.size(); }
  const std::vector<InputCall>& Calls() const { return Calls_; }

  struct Interface;

 private:
  struct Scripted {
    UINTN AtWait;
    EFI_KEY_DATA Key;
    std::optional<UINT64> AtTime;  // pressed by time rather than by wait
  };
  void CheckStopTime();
  void OnWait(const EFI_EVENT* Events, UINTN Count);
  void PressDue();
  EFI_STATUS Read(const char* Member, EFI_KEY_DATA* Key);
  EFI_STATUS Reset(const char* Member);
  static void EFIAPI WaitNotify(EFI_EVENT Event, VOID* Context);

  std::unique_ptr<Interface> Interface_;
  std::vector<Scripted> Script_;
  std::deque<EFI_KEY_DATA> Pressed_;
  std::vector<InputCall> Calls_;
  std::vector<std::pair<EFI_KEY_DATA, EFI_KEY_NOTIFY_FUNCTION>> Notifies_;
  size_t KeyWaits_ = 0;
  std::optional<UINTN> StopAt_;
  std::optional<UINT64> StopAtTime_;
  VirtualClock& Clock_;
  size_t EmptyReads_ = 0;
  EFI_KEY_TOGGLE_STATE Toggles_ = 0;
};

}  // namespace host
