// The recording console splitter (see console_recorder.h).
#include "host/client/console_recorder.h"

#include <cstdio>

#include "host/platform/call_module.h"
#include "host/platform/platform.h"

namespace host {

struct ConsoleOutRecorder::Interface {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  ConsoleOutRecorder* Owner;

  // Every member starts here, so the pool is counted before the console runs.
  static ConsoleOutRecorder& Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
    ConsoleOutRecorder& R = *reinterpret_cast<Interface*>(This)->Owner;
    R.LiveBefore_ = static_cast<long>(Platform::Current().pool.LiveCount());
    return R;
  }
  static EFI_STATUS Note(ConsoleOutRecorder& R, const char* Member, std::vector<UINT64> Arguments, const CHAR16* Text,
                         EFI_STATUS Status) {
    const long Left = static_cast<long>(Platform::Current().pool.LiveCount()) - R.LiveBefore_;
    R.Calls_.push_back(ConsoleCall{Member, std::move(Arguments), Text ? std::u16string(Text) : u"", Status, Left});
    return Status;
  }

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Extended) {
    ConsoleOutRecorder& R = Of(This);
    return Note(R, "Reset", {Extended}, nullptr, CallModule(R.Console_->Reset, R.Console_, Extended));
  }
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String) {
    ConsoleOutRecorder& R = Of(This);
    const std::u16string Text = String ? String : u"";
    const EFI_STATUS Status = CallModule(R.Console_->OutputString, R.Console_, String);
    return Note(R, "OutputString", {}, Text.c_str(), Status);
  }
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String) {
    ConsoleOutRecorder& R = Of(This);
    const std::u16string Text = String ? String : u"";
    const EFI_STATUS Status = CallModule(R.Console_->TestString, R.Console_, String);
    return Note(R, "TestString", {}, Text.c_str(), Status);
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode, UINTN* Columns, UINTN* Rows) {
    ConsoleOutRecorder& R = Of(This);
    const EFI_STATUS Status = CallModule(R.Console_->QueryMode, R.Console_, Mode, Columns, Rows);
    const bool Answered = !EFI_ERROR(Status) && Columns != nullptr && Rows != nullptr;
    return Note(R, "QueryMode", {Mode, Answered ? *Columns : 0, Answered ? *Rows : 0}, nullptr, Status);
  }
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode) {
    ConsoleOutRecorder& R = Of(This);
    return Note(R, "SetMode", {Mode}, nullptr, CallModule(R.Console_->SetMode, R.Console_, Mode));
  }
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
    ConsoleOutRecorder& R = Of(This);
    return Note(R, "SetAttribute", {Attribute}, nullptr, CallModule(R.Console_->SetAttribute, R.Console_, Attribute));
  }
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
    ConsoleOutRecorder& R = Of(This);
    return Note(R, "ClearScreen", {}, nullptr, CallModule(R.Console_->ClearScreen, R.Console_));
  }
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
    ConsoleOutRecorder& R = Of(This);
    return Note(R, "SetCursorPosition", {Column, Row}, nullptr,
                CallModule(R.Console_->SetCursorPosition, R.Console_, Column, Row));
  }
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
    ConsoleOutRecorder& R = Of(This);
    return Note(R, "EnableCursor", {Visible}, nullptr, CallModule(R.Console_->EnableCursor, R.Console_, Visible));
  }
};

ConsoleOutRecorder::ConsoleOutRecorder(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console)
    : Console_(Console), Interface_(std::make_unique<Interface>()) {
  Interface_->Protocol = {Interface::Reset,       Interface::OutputString,      Interface::TestString,
                          Interface::QueryMode,   Interface::SetMode,           Interface::SetAttribute,
                          Interface::ClearScreen, Interface::SetCursorPosition, Interface::EnableCursor,
                          Console->Mode};
  Interface_->Owner = this;
}

ConsoleOutRecorder::~ConsoleOutRecorder() = default;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConsoleOutRecorder::Protocol() { return &Interface_->Protocol; }

std::vector<std::string> ConsoleOutRecorder::Sequence() const {
  std::vector<std::string> Members;
  std::vector<size_t> Counts;
  for (const ConsoleCall& C : Calls_) {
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

std::string StatusText(EFI_STATUS Status) {
  static const char* const kErrors[] = {
      "EFI_SUCCESS",         "EFI_LOAD_ERROR",       "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE", "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY",         "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES", "EFI_VOLUME_CORRUPTED",  "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",        "EFI_MEDIA_CHANGED",    "EFI_NOT_FOUND",         "EFI_ACCESS_DENIED"};
  if (Status == EFI_SUCCESS) return kErrors[0];
  if (Status == EFI_WARN_UNKNOWN_GLYPH) return "EFI_WARN_UNKNOWN_GLYPH";
  const UINT64 Code = Status & ~EFI_ERROR_BIT;
  if (EFI_ERROR(Status) && Code < std::size(kErrors)) return kErrors[Code];
  char Text[32];
  std::snprintf(Text, sizeof Text, "status 0x%llx", static_cast<unsigned long long>(Status));
  return Text;
}

std::string ConsoleCall::Describe() const {
  std::string Out = Member + "(";
  if (Member == "OutputString" || Member == "TestString") {
    Out += "\"";
    for (char16_t C : Text) {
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
    for (size_t K = 0; K < Arguments.size(); ++K) {
      char Number[24];
      std::snprintf(Number, sizeof Number, Member == "SetAttribute" ? "0x%llx" : "%llu",
                    static_cast<unsigned long long>(Arguments[K]));
      Out += (K ? ", " : "") + std::string(Number);
    }
  }
  return Out + ") = " + StatusText(Status);
}

}  // namespace host
