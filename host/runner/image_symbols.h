// Function and source line of code in a shipped image, for fault reports and
// traces: llvm-symbolizer reads the symbol file (CodeView in a PDB) that the
// image's debug directory names, beside the image.
//
// Looked up only when a caller asks (when a report is printed), never while
// the image runs. One symbolizer process per image file, started on the
// first question and kept, answering one address a line; every answer is
// kept. Without the symbolizer or the symbol file the answer says so, and
// the caller prints the bare address beside it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "firmware/base_types.h"

namespace host {

class ImageSymbols {
 public:
  // The symbols of the image file at Path, shared by every user in the
  // process (runners of the same image one after another among them).
  static ImageSymbols& Of(const std::string& Path);
  // The first of llvm-symbolizer-14 and llvm-symbolizer found on PATH, or
  // "" when neither is there.
  static std::string DefaultSymbolizer();

  // Symbolizer: the program to run (tests name one that is missing).
  explicit ImageSymbols(std::string Path, std::string Symbolizer = DefaultSymbolizer());
  ~ImageSymbols();
  ImageSymbols(const ImageSymbols&) = delete;
  ImageSymbols& operator=(const ImageSymbols&) = delete;

  // For the code at Rva (from the image's base): "Function file:line", and
  // for code inlined from other functions ", inlined into Function
  // file:line" for each; "no symbols: <why>" when there are none to read;
  // "" when the symbol file has nothing at Rva.
  std::string Describe(UINT32 Rva);

 private:
  // Starts the symbolizer; false (and Missing_ set) when it cannot be.
  bool Start();
  void Stop();
  std::string Ask(UINT32 Rva);

  std::string Path_;
  std::string Symbolizer_;
  bool Started_ = false;
  std::string Missing_;  // why there are no symbols, once known
  int Socket_ = -1;      // the symbolizer's standard input and output
  pid_t Child_ = -1;
  std::string Pending_;  // bytes read past the last answer
  std::map<UINT32, std::string> Answers_;
};

}  // namespace host
