// The DXE services a module calls with a GUID (protocol installs, locates
// and opens, event groups, variables), recorded for --trace: the platform
// counts its services by name only, and an integrator needs to know which
// protocols, groups and variables each module reaches.
#pragma once

#include <string>
#include <vector>

#include "host/platform/platform.h"

namespace board_boot {

struct GuidCall {
  std::string Service;
  std::vector<EFI_GUID> Guids;  // in argument order: several for the multiple (un)install services
  std::string Variable;         // GetVariable and SetVariable: the variable's name
  EFI_STATUS Status = EFI_SUCCESS;
  // Where the image called from: the address the call returns to (0 for a
  // call the host made), the image's base and the file its symbols come from.
  UINT64 Site = 0;
  UINT64 Base = 0;
  std::string SymbolSource = {};
  // "dxe LocateProtocol <GUID> EFI_SUCCESS", "dxe GetVariable Setup <GUID>
  // EFI_NOT_FOUND" (the call site is the boot trace's to add).
  std::string Text() const;
};

// Puts a recording stand-in into every slot of Owner's boot and runtime
// services tables whose service takes a GUID; each records the call and
// passes it on unchanged. Images shown the tables afterwards
// (ImageRunner::AttachSystemTable copies the slots) call through them. One
// recorder at a time; its destructor puts the platform's services back.
class GuidCallRecorder {
 public:
  explicit GuidCallRecorder(host::Platform& Owner);
  ~GuidCallRecorder();
  GuidCallRecorder(const GuidCallRecorder&) = delete;
  GuidCallRecorder& operator=(const GuidCallRecorder&) = delete;

  const std::vector<GuidCall>& Calls() const { return Calls_; }

  // For the stand-ins: a call starting, then its status.
  size_t Begin(GuidCall Call);
  void End(size_t Index, EFI_STATUS Status) { Calls_[Index].Status = Status; }

 private:
  host::Platform& Owner_;
  std::vector<GuidCall> Calls_;
};

}  // namespace board_boot
