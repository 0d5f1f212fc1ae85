// LibraryUnderTest: the support library as a test program's mode has it.
// On the host build, the library's host build linked into the program; in
// the image modes, the copy a shipped image carries: the library is linked
// into each image, which keeps the functions its module calls, and each is
// found at its address in the image's link map (<image>.map beside it) and
// run on the image runner in the image's calling convention. The library's
// tables run the same bodies either way, on memory the image can see.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/testing/module_under_test.h"
#include "library/uefi_library.h"
#include "packaging/module_files.h"
#include "packaging/package_error.h"

namespace host {

namespace library_detail {

// The decorated names of the library's functions and globals (x86-64).
inline constexpr const char* COMPARE_MEMORY = "?CompareMemory@@YA_JPEBX0_K@Z";
inline constexpr const char* COPY_MEMORY = "?CopyMemory@@YAPEAXPEAXPEBX_K@Z";
inline constexpr const char* INITIALIZE_LIBRARY = "?InitializeLibrary@@YAXPEAXPEAUEFI_SYSTEM_TABLE@@@Z";
inline constexpr const char* ALLOCATE_BOOT_POOL = "?AllocateBootPool@@YAPEAX_K@Z";
inline constexpr const char* SYSTEM_TABLE = "?SystemTable@@3PEAUEFI_SYSTEM_TABLE@@EA";
inline constexpr const char* IMAGE_HANDLE = "?ImageHandle@@3PEAXEA";
inline constexpr const char* BOOT_SERVICES = "?BootServices@@3PEAUEFI_BOOT_SERVICES@@EA";
inline constexpr const char* RUNTIME_SERVICES = "?RuntimeServices@@3PEAUEFI_RUNTIME_SERVICES@@EA";

inline std::string MapBeside(const std::string& ImagePath) {
  const std::string MapPath = ImagePath.substr(0, ImagePath.rfind('.')) + ".map";
  std::ifstream In(MapPath);
  if (!In) throw std::runtime_error("cannot read the link map " + MapPath);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

}  // namespace library_detail

// The image a library test program's image modes run: LIBRARY_IMAGE in the
// environment (the test command runs the program once per image that
// carries the library), else the console's.
inline std::string LibraryImagePath() {
  const char* Named = std::getenv("LIBRARY_IMAGE");
  return Named != nullptr && *Named != 0 ? Named : LIBRARY_DEFAULT_IMAGE;
}

class LibraryUnderTest {
 public:
  // ImagePath: the image whose copy runs in the image modes (entry point
  // not run: the functions need nothing it sets up).
  LibraryUnderTest(Platform& Owner, const std::string& ImagePath)
      : Module_(Owner, ModuleUnderTest::Image{ImagePath, false}, UINT64{0}) {
    if (!Module_.IsImage()) return;
    Map_ = library_detail::MapBeside(ImagePath);
    Module_.Runner()->AttachSystemTable(Owner);
  }

  bool IsImage() const { return Module_.IsImage(); }
  // Whether the library under test has the function or datum of the
  // decorated public name Decorated: always on the host build; in the image
  // modes, whether the image's link map lists it.
  bool Carries(const std::string& Decorated) const { return !IsImage() || Find(Decorated).has_value(); }

  INTN CompareMemory(const VOID* A, const VOID* B, UINTN Length) {
    return IsImage() ? CallAt(library_detail::COMPARE_MEMORY, &::CompareMemory, A, B, Length)
                     : ::CompareMemory(A, B, Length);
  }
  VOID* CopyMemory(VOID* Destination, const VOID* Source, UINTN Length) {
    return IsImage() ? CallAt(library_detail::COPY_MEMORY, &::CopyMemory, Destination, Source, Length)
                     : ::CopyMemory(Destination, Source, Length);
  }
  VOID InitializeLibrary(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
    if (!IsImage()) return ::InitializeLibrary(Image, Table);
    CallAt(library_detail::INITIALIZE_LIBRARY, &::InitializeLibrary, Image, Table);
  }
  VOID* AllocateBootPool(UINTN Size) {
    return IsImage() ? CallAt(library_detail::ALLOCATE_BOOT_POOL, &::AllocateBootPool, Size) : ::AllocateBootPool(Size);
  }

  // The globals InitializeLibrary records, as the library holds them.
  EFI_SYSTEM_TABLE* SystemTable() const { return Global(library_detail::SYSTEM_TABLE, ::SystemTable); }
  EFI_HANDLE ImageHandle() const { return Global(library_detail::IMAGE_HANDLE, ::ImageHandle); }
  EFI_BOOT_SERVICES* BootServices() const { return Global(library_detail::BOOT_SERVICES, ::BootServices); }
  EFI_RUNTIME_SERVICES* RuntimeServices() const { return Global(library_detail::RUNTIME_SERVICES, ::RuntimeServices); }

  // Zeroed memory the library can read and write, 8-byte aligned.
  VOID* Memory(UINTN Size) { return Module_.Memory(Size); }

 private:
  // The address of Decorated in the loaded image, when the map lists it.
  std::optional<UINT64> Find(const std::string& Decorated) const {
    std::vector<UINT32> SectionRvas;
    for (const pe::Section& S : Module_.Runner()->Image().Sections) SectionRvas.push_back(S.Rva);
    try {
      return Module_.Runner()->Base() + firmware_package::SymbolRva(Map_, SectionRvas, Decorated);
    } catch (const firmware_package::PackageError&) {
      return std::nullopt;
    }
  }
  UINT64 Address(const std::string& Decorated) const {
    const std::optional<UINT64> Found = Find(Decorated);
    if (!Found) throw std::runtime_error("the image's link map lists no " + Decorated);
    return *Found;
  }

  // A call into the image's Decorated with the host function's signature.
  template <typename R, typename... A, typename... B>
  R CallAt(const char* Decorated, R (*)(A...), B... Arguments) {
    return CallModule(reinterpret_cast<R(EFIAPI*)(A...)>(Address(Decorated)), Arguments...);
  }

  // The image's global Decorated as the host sees it (the image holds its
  // view of a table; the host's twin is what tests compare), or the host
  // build's own.
  template <typename T>
  T* Global(const char* Decorated, T* Host) const {
    if (!IsImage()) return Host;
    return reinterpret_cast<T*>(
        Module_.Runner()->ToHost(Module_.Slot(reinterpret_cast<const VOID*>(Address(Decorated)), 0)));
  }

  ModuleUnderTest Module_;
  std::string Map_;
};

}  // namespace host
