// ModuleUnderTest: the module a test program drives, either as compiled for
// the host and linked into the program, or as the shipped image on the image
// runner. The mode is the program's: FIRMWARE_TEST_MODE=image runs the image
// as a board does (a PEIM in place from flash, a DXE driver loaded at an
// address of the loader's choice), image-rebased runs it moved from its link
// address, image-te runs a PEIM as integrators ship it: the TE image taken
// out of the firmware volume the build packs, rebased for and run in place in
// that volume mapped as flash; unset or "host" runs the host build. The same test bodies run in
// every mode with the same assertions.
//
// Tests reach the module only through what it publishes: its entry point,
// the records it installs (read slot by slot at the module's pointer width)
// and the functions in them (called with CallModule). Memory the test hands
// the module comes from Memory(), which the image can see.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/call_module.h"
#include "host/runner/image_runner.h"

namespace host {

enum class ModuleMode { Host, Image, ImageRebased, ImageTe };

// The mode this test program runs in.
ModuleMode TestModuleMode();

// How one module under test runs, where the program's mode is not enough.
struct ModuleOptions {
  // The mode of this module; by default the program's (TestModuleMode).
  std::optional<ModuleMode> Mode;
  // The image runs on the emulator kept from the previous image, and the
  // image file is read once per program (for programs that load the same
  // image many times over).
  bool KeepEngine = false;
};

class ModuleUnderTest {
 public:
  struct Image {
    std::string Path;
    bool ExecutesInPlace;  // a PEIM in flash
  };

  using Options = ModuleOptions;

  template <typename Entry>
  ModuleUnderTest(Platform& Owner, const Image& Shipped, Entry HostEntry, const Options& Choice = {})
      : ModuleUnderTest(Owner, Shipped, reinterpret_cast<UINT64>(HostEntry), Choice) {}
  ModuleUnderTest(Platform& Owner, const Image& Shipped, UINT64 HostEntry, const Options& Choice = {});
  ~ModuleUnderTest();

  bool IsImage() const { return Runner_ != nullptr; }
  ImageRunner* Runner() const { return Runner_.get(); }
  UINTN PointerSize() const { return Runner_ ? Runner_->PointerSize() : sizeof(VOID*); }

  template <typename Fn>
  Fn EntryPoint() const {
    return reinterpret_cast<Fn>(Runner_ ? Runner_->EntryPoint() : HostEntry_);
  }
  // Loads a DXE driver as firmware does: runs its entry point, and when
  // that fails, unloads it (Platform::ImageUnloaded: whatever it left
  // installed or open is a misuse, and so is any later call into it).
  EFI_STATUS Load(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* Table);
  // Whether Address lies in the module: its image, or on the host build its
  // code and data (InHostModule).
  bool Contains(UINT64 Address) const;
  // The Index-th pointer-sized slot of a record the module published.
  UINT64 Slot(const VOID* Record, UINTN Index) const;
  template <typename Fn>
  Fn Function(const VOID* Record, UINTN Index) const {
    return reinterpret_cast<Fn>(Slot(Record, Index));
  }

  // Zeroed memory the module can read and write, for the test's arguments.
  VOID* Memory(UINTN Size);
  template <typename T>
  T* Memory(UINTN Count = 1) {
    return static_cast<T*>(Memory(sizeof(T) * Count));
  }

  // A copy of Text in memory the module can read, ended by a 0.
  CHAR16* String(const std::u16string& Text);
  CHAR8* String(const std::string& Text);

  // An address the module can call that runs the host function Host (a
  // replacement the test puts in a slot of a record the module published):
  // the function itself on the host build, a trap to it on the image.
  template <typename Fn>
  Fn Callable(Fn Host, const std::string& Name) {
    return reinterpret_cast<Fn>(Callable(reinterpret_cast<UINT64>(Host), Name));
  }
  UINT64 Callable(UINT64 Host, const std::string& Name);

  // What a pointer the module holds stands for on the host: the host's
  // record for the module's view of it, anything else unchanged.
  template <typename T>
  T* HostOf(T* Pointer) const {
    return Runner_ ? reinterpret_cast<T*>(Runner_->ToHost(reinterpret_cast<UINT64>(Pointer))) : Pointer;
  }

  // Whether the image keeps a pointer to Block in its own writable data (a
  // module-wide global): how a test tells a block kept for good from one
  // lost (image modes only; false on the host build).
  bool HeldInGlobals(const VOID* Block) const;
  // Every pointer-sized value in the image's writable data, at its
  // alignment (image modes only; empty on the host build).
  std::vector<UINT64> ValuesInGlobals() const;

  // The record as the module laid it out, for a record the host platform
  // holds a host-layout copy of (a descriptor an IA-32 image installed);
  // the record itself otherwise.
  const VOID* Original(const VOID* Record) const;
  // Whether Address lies in the module's loaded image (image modes only).
  bool InImage(const VOID* Address) const;

 private:
  Platform& P_;
  std::unique_ptr<ImageRunner> Runner_;
  UINT64 HostEntry_;
  std::deque<std::vector<UINT8>> HostMemory_;
};

}  // namespace host
