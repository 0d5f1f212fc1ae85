// The image's view of the host's protocol records, for the client
// scenarios: a copy of each record in memory the emulated CPU reads, whose
// function slots trap to the host's functions (every argument passed back
// through ToHost, so a record's copy leads back to the record), paired with
// the record so that the services handing out an interface hand out the
// copy. A slot holds a function when its value lies in this program's code.
// Records with data the host keeps changing get a refreshed copy of that
// data after every call (the graphics output's mode); file handles a file
// system hands out get their copy as they are handed out.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "firmware/file_protocol.h"
#include "firmware/graphics_output.h"
#include "host/image_runner.h"

namespace client_test {

class GuestView {
 public:
  explicit GuestView(host::ImageRunner& Runner) : Runner_(Runner) {}

  // The copy of Size bytes of the record at Host (made once).
  UINT64 Of(const VOID* Host, size_t Size, const std::string& Name) {
    const UINT64 Address = reinterpret_cast<UINT64>(Host);
    if (Runner_.Visible(Address, Size)) return Address;
    if (auto It = Copies_.find(Address); It != Copies_.end()) return It->second;
    const UINT64 Copy = reinterpret_cast<UINT64>(Runner_.Scratch(Size));
    std::memcpy(reinterpret_cast<VOID*>(Copy), Host, Size);
    for (size_t Slot = 0; Slot + 8 <= Size; Slot += 8) {
      UINT64 Value;
      std::memcpy(&Value, static_cast<const UINT8*>(Host) + Slot, 8);
      if (!IsCode(Value)) continue;
      const UINT64 Trap = TrapFor(Value, Name + "+" + std::to_string(Slot));
      std::memcpy(reinterpret_cast<VOID*>(Copy + Slot), &Trap, 8);
    }
    Copies_[Address] = Copy;
    Runner_.Pair(Address, Copy);
    return Copy;
  }

  // The graphics output protocol with a copy of its mode and mode
  // information, refreshed after each of its calls.
  UINT64 OfGraphicsOutput(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) {
    Gop_ = Gop;
    GopMode_ = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE*>(Runner_.Scratch(sizeof *GopMode_));
    GopInfo_ = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(Runner_.Scratch(sizeof *GopInfo_));
    RefreshGraphicsMode();
    const UINT64 Copy = Of(Gop, sizeof *Gop, "GraphicsOutput");
    std::memcpy(reinterpret_cast<UINT8*>(Copy) + EFI_OFFSET_OF(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode), &GopMode_, 8);
    return Copy;
  }

 private:
  static bool IsCode(UINT64 Value) {
    if (Value == 0) return false;
    Dl_info Info;
    if (dladdr(reinterpret_cast<VOID*>(Value), &Info) == 0) return false;
    // Functions, not the program's constant data: dladdr names the nearest symbol.
    return Info.dli_saddr == reinterpret_cast<VOID*>(Value) || Info.dli_sname == nullptr;
  }

  void RefreshGraphicsMode() {
    if (Gop_ == nullptr) return;
    *GopMode_ = *Gop_->Mode;
    *GopInfo_ = *Gop_->Mode->Info;
    GopMode_->Info = GopInfo_;
  }

  // One trap per host function, calling it with the image's arguments
  // translated back; a new file handle in an out argument gets its copy.
  UINT64 TrapFor(UINT64 Function, const std::string& Name) {
    if (auto It = Traps_.find(Function); It != Traps_.end()) return It->second;
    // EFI_SIMPLE_FILE_SYSTEM_PROTOCOL.OpenVolume and EFI_FILE_PROTOCOL.Open hand out a handle in argument 1.
    const bool HandsOutFile = Name == "SimpleFileSystem+8" || Name == "File+8";
    const UINT64 Trap =
        Runner_.AddTrap(Name, [this, Function, HandsOutFile](host::ImageRunner::TrapContext& C) -> UINT64 {
          UINT64 A[10];
          for (unsigned K = 0; K < 10; ++K) A[K] = C.Runner.ToHost(C.Arg(K));
          const UINT64 Status = CallHost(Function, A);
          RefreshGraphicsMode();
          if (HandsOutFile && !EFI_ERROR(Status) && A[1] != 0) {
            UINT64 Handle;
            std::memcpy(&Handle, reinterpret_cast<VOID*>(A[1]), 8);
            Handle = Of(reinterpret_cast<VOID*>(Handle), sizeof(EFI_FILE_PROTOCOL), "File");
            std::memcpy(reinterpret_cast<VOID*>(A[1]), &Handle, 8);
          }
          return Status;
        });
    Traps_[Function] = Trap;
    return Trap;
  }

  using HostFunction = UINT64(EFIAPI*)(UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64);
  // The protocols' members take integers and pointers only, so one call form carries them all.
  __attribute__((no_sanitize("function"))) static UINT64 CallHost(UINT64 Function, const UINT64 (&A)[10]) {
    return reinterpret_cast<HostFunction>(Function)(A[0], A[1], A[2], A[3], A[4], A[5], A[6], A[7], A[8], A[9]);
  }

 private:
  host::ImageRunner& Runner_;
  std::map<UINT64, UINT64> Copies_;
  std::map<UINT64, UINT64> Traps_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop_ = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* GopMode_ = nullptr;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* GopInfo_ = nullptr;
};

}  // namespace client_test
