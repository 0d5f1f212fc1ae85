// ConsoleOutRecorder: what a firmware's console splitter is for a single
// console, with a record. It presents an EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL of
// its own (for the system table's ConOut), whose members forward every call
// to one console's protocol (through CallModule, so a console running on the
// image runner runs there) and record the call with its arguments and status.
// Its Mode is the console's own mode record, so a client reads the console's
// rows, columns, attribute and cursor as the console keeps them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "firmware/simple_text_output.h"

namespace host {

struct ConsoleCall {
  std::string Member;             // "OutputString", "SetCursorPosition", ...
  std::vector<UINT64> Arguments;  // after This
  std::u16string String;          // the string of OutputString and TestString
  EFI_STATUS Status;
  // Pool blocks the call left allocated (allocated minus freed): 0 for every
  // member of a console that frees what it takes, but the first SetMode,
  // which allocates the line buffer the console keeps.
  long PoolBlocksLeft = 0;
  // "SetCursorPosition(0, 3) = EFI_SUCCESS", "OutputString(u\"Boot\") = EFI_SUCCESS"
  std::string Text() const;
};

class ConsoleOutRecorder {
 public:
  explicit ConsoleOutRecorder(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console);
  ~ConsoleOutRecorder();
  ConsoleOutRecorder(const ConsoleOutRecorder&) = delete;
  ConsoleOutRecorder& operator=(const ConsoleOutRecorder&) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol();
  const std::vector<ConsoleCall>& Calls() const { return Calls_; }
  // The members called, in order, a run of calls of one member folded into
  // "Member xN": the sequence a client drives the console with.
  std::vector<std::string> Sequence() const;
  // Calls that failed (an error status).
  std::vector<ConsoleCall> Failures() const;

  struct Interface;

 private:
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console_;
  std::unique_ptr<Interface> Interface_;
  std::vector<ConsoleCall> Calls_;
  long LiveBefore_ = 0;
};

}  // namespace host
