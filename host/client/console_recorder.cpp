// The recording console splitter (see console_recorder.h).
#include "host/client/console_recorder.h"

#include <cstdio>

#include "host/devices/model_of.h"
#include "host/platform/call_module.h"
#include "host/platform/platform.h"

namespace host {

// Holds the protocol table handed to callers and the registration that maps that table back to its
// recorder.
struct ConsoleOutRecorder::Interface {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  InterfaceRegistration Registered;

  // Every member starts here, so the pool is counted before the console runs.
  static ConsoleOutRecorder* Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const char* Member) {
    // ModelOf finds the recorder registered for this table; for an unknown This it gives null,
    // which each member turns into EFI_INVALID_PARAMETER without calling the console.
    ConsoleOutRecorder* R = ModelOf<ConsoleOutRecorder>(This, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL", Member);
    // The pool's live count before the call is stored so Note can tell how many allocations the
    // call left behind.
    if (R != nullptr) R->LiveBefore_ = static_cast<long>(Platform::Current().pool.LiveCount());
    return R;
  }
  static EFI_STATUS Note(ConsoleOutRecorder& R, const char* Member, std::vector<UINT64> Arguments, const CHAR16* Text,
                         EFI_STATUS Status) {
    // Left is the change in live pool allocations across the call: 3 live before and 5 after
    // records 2; a call that frees more than it allocates gives a negative number.
    const long Left = static_cast<long>(Platform::Current().pool.LiveCount()) - R.LiveBefore_;
    // A null Text is recorded as an empty string.
    R.Calls_.push_back(ConsoleCall{Member, std::move(Arguments), Text ? std::u16string(Text) : u"", Status, Left});
    return Status;
  }

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Extended) {
    ConsoleOutRecorder* Found = Of(This, "Reset");
    if (Found == nullptr) return EFI_INVALID_PARAMETER;
    ConsoleOutRecorder& R = *Found;
    // Each member forwards to the wrapped console through CallModule with that console as This,
    // then records the arguments and status; the caller gets the console's status unchanged.
    return Note(R, "Reset", {Extended}, nullptr, CallModule(R.Console_->Reset, R.Console_, Extended));
  }
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String) {
    ConsoleOutRecorder* Found = Of(This, "OutputString");
    if (Found == nullptr) return EFI_INVALID_PARAMETER;
    ConsoleOutRecorder& R = *Found;
    // The string is copied before the console runs, so the record holds it as passed; a null
    // string is recorded as empty but still forwarded as null.
    const std::u16string Text = String ? String : u"";
    const EFI_STATUS Status = CallModule(R.Console_->OutputString, R.Console_, String);
    return Note(R, "OutputString", {}, Text.c_str(), Status);
  }
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String) {
    ConsoleOutRecorder* Found = Of(This, "TestString");
    if (Found == nullptr) return EFI_INVALID_PARAMETER;
    ConsoleOutRecorder& R = *Found;
    const std::u16string Text = String ? String : u"";
    const EFI_STATUS Status = CallModule(R.Console_->TestString, R.Console_, String);
    return Note(R, "TestString", {}, Text.c_str(), Status);
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode, UINTN* Columns, UINTN* Rows) {
    ConsoleOutRecorder* Found = Of(This, "QueryMode");
    if (Found == nullptr) return EFI_INVALID_PARAMETER;
    ConsoleOutRecorder& R = *Found;
    const EFI_STATUS Status = CallModule(R.Console_->QueryMode, R.Console_, Mode, Columns, Rows);
    // Columns and rows are read only after success with both pointers non-null; otherwise the
    // record has 0 for each.
    const bool Answered = !EFI_ERROR(Status) && Columns != nullptr && Rows != nullptr;
    return Note(R, "QueryMode", {Mode, Answered ? *Columns : 0, Answered ? *Rows : 0}, nullptr, Status);
  }
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode) {
    ConsoleOutRecorder* Found = Of(This, "SetMode");
    if (Found == nullptr) return EFI_INVALID_PARAMETER;
    ConsoleOutRecorder& R = *Found;
    return Note(R, "SetMode", {Mode}, nullptr, CallModule(R.Console_->SetMode, R.Console_, Mode));
  }
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
    ConsoleOutRecorder* Found = Of(This, "SetAttribute");
    if (Found == nullptr) return EFI_INVALID_PARAMETER;
    ConsoleOutRecorder& R = *Found;
    return Note(R, "SetAttribute", {Attribute}, nullptr, CallModule(R.Console_->SetAttribute, R.Console_, Attribute));
  }
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
    ConsoleOutRecorder* Found = Of(This, "ClearScreen");
    if (Found == nullptr) return EFI_INVALID_PARAMETER;
    ConsoleOutRecorder& R = *Found;
    return Note(R, "ClearScreen", {}, nullptr, CallModule(R.Console_->ClearScreen, R.Console_));
  }
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
    ConsoleOutRecorder* Found = Of(This, "SetCursorPosition");
    if (Found == nullptr) return EFI_INVALID_PARAMETER;
    ConsoleOutRecorder& R = *Found;
    return Note(R, "SetCursorPosition", {Column, Row}, nullptr,
                CallModule(R.Console_->SetCursorPosition, R.Console_, Column, Row));
  }
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
    ConsoleOutRecorder* Found = Of(This, "EnableCursor");
    if (Found == nullptr) return EFI_INVALID_PARAMETER;
    ConsoleOutRecorder& R = *Found;
    return Note(R, "EnableCursor", {Visible}, nullptr, CallModule(R.Console_->EnableCursor, R.Console_, Visible));
  }
};

ConsoleOutRecorder::ConsoleOutRecorder(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console)
    : Console_(Console), Interface_(std::make_unique<Interface>()) {
  // The functions fill the table in the protocol's member order, and Mode is the wrapped console's
  // own Mode pointer, so mode state read through the recorder is the console's.
  Interface_->Protocol = {Interface::Reset,       Interface::OutputString,      Interface::TestString,
                          Interface::QueryMode,   Interface::SetMode,           Interface::SetAttribute,
                          Interface::ClearScreen, Interface::SetCursorPosition, Interface::EnableCursor,
                          Console->Mode};
  // Registration ties the table's address to this recorder, which is how Of finds it; the table
  // lives in the heap-allocated Interface, so that address does not change.
  Interface_->Registered.Add(&Interface_->Protocol, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL", this);
}

// Defined here, where Interface is complete, so the unique_ptr can destroy it.
ConsoleOutRecorder::~ConsoleOutRecorder() = default;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConsoleOutRecorder::Protocol() { return &Interface_->Protocol; }

std::vector<std::string> ConsoleOutRecorder::Sequence() const {
  std::vector<std::string> Members;
  std::vector<size_t> Counts;
  for (const ConsoleCall& C : Calls_) {
    // Consecutive calls of the same member collapse into one entry: OutputString, OutputString,
    // OutputString, ClearScreen gives "OutputString x3", "ClearScreen"; a member that returns
    // after another starts a new entry.
    if (!Members.empty() && Members.back() == C.Member) {
      ++Counts.back();
      continue;
    }
    Members.push_back(C.Member);
    Counts.push_back(1);
  }
  for (size_t K = 0; K < Members.size(); ++K)
    if (Counts[K] > 1) Members[K] += " x" + std::to_string(Counts[K]);
  return Members;
}

std::vector<ConsoleCall> ConsoleOutRecorder::Failures() const {
  std::vector<ConsoleCall> Failed;
  for (const ConsoleCall& C : Calls_)
    if (EFI_ERROR(C.Status)) Failed.push_back(C);
  return Failed;
}

std::string ConsoleCall::Text() const {
  std::string Out = Member + "(";
  // String members show the text quoted with escapes; every other member lists its numeric
  // arguments.
  if (Member == "OutputString" || Member == "TestString") {
    Out += "\"";
    for (char16_t C : String) {
      char Escape[12];
      if (C == u'\r') {
        Out += "\\r";
      } else if (C == u'\n') {
        Out += "\\n";
      } else if (C >= 0x20 && C < 0x7F) {
        Out += static_cast<char>(C);
      } else {
        std::snprintf(Escape, sizeof Escape, "\\u%04X", static_cast<unsigned>(C));
        Out += Escape;
      }
    }
    Out += "\"";
  } else {
    for (size_t K = 0; K < Arguments.size(); ++K)
      Out += (K ? ", " : "") + (Member == "SetAttribute" ? Hex(Arguments[K]) : std::to_string(Arguments[K]));
  }
  // The result reads like SetCursorPosition(0, 5) = followed by StatusText of the status.
  return Out + ") = " + StatusText(Status);
}

}  // namespace host
