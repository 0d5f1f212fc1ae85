// The module a test program drives: host build or shipped image.
#include "host/testing/module_under_test.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "packaging/firmware_file.h"
#include "packaging/module_list.h"

namespace host {

// Unset means host. Any other unknown value throws with the value named, so a misspelt mode stops
// the program.
ModuleMode TestModuleMode() {
  const char* Mode = std::getenv("FIRMWARE_TEST_MODE");
  const std::string Text = Mode ? Mode : "host";
  if (Text == "host") return ModuleMode::Host;
  if (Text == "image") return ModuleMode::Image;
  if (Text == "image-rebased") return ModuleMode::ImageRebased;
  if (Text == "image-te") return ModuleMode::ImageTe;
  throw std::invalid_argument("FIRMWARE_TEST_MODE is host, image, image-rebased or image-te, not " + Text);
}

namespace {

constexpr UINT64 VOLUME_BASE = 0x70000000;

// The packaging writes the volume and the list of its modules' file GUIDs
// beside the images: <images>/package/.
ImageRunner::Options TeImageInVolume(const std::string& ImagePath, std::vector<UINT8>* Te) {
  // For "/out/Foo.efi": Folder "/out/package/", File "Foo.efi", Module "Foo" (text before the
  // first dot). With no slash, npos + 1 wraps to 0, giving a relative "package/" and the whole
  // path as File.
  const size_t Slash = ImagePath.find_last_of('/');
  const std::string Folder = ImagePath.substr(0, Slash + 1) + "package/";
  const std::string File = ImagePath.substr(Slash + 1);
  const std::string Module = File.substr(0, File.find('.'));
  const std::vector<UINT8> ListBytes = ImageRunner::ReadFile(Folder + firmware_package::MODULE_LIST_FILE);
  EFI_GUID FileName{};
  try {
    // Format errors in the module list are reported as load errors naming the list file.
    FileName = firmware_package::ListedFileGuid(std::string(ListBytes.begin(), ListBytes.end()), Module);
  } catch (const pe::FileFormatError& Error) {
    throw ImageLoadError(Folder + firmware_package::MODULE_LIST_FILE + ": " + Error.what());
  }
  ImageRunner::Options Choice;
  Choice.Where = ImageRunner::Placement::InPlace;
  // The TE image keeps the PE image's addresses, so the PE image's symbol
  // file describes it.
  Choice.SymbolSource = ImagePath;
  Choice.Flash = ImageRunner::ReadFile(Folder + "BoardFirmware.fv");
  // A board maps its PEI volume just below 4 GiB; in this process that range
  // belongs to the address sanitizer, so the volume sits lower, rebased there.
  Choice.FlashBase = VOLUME_BASE;
  firmware_package::FileSection Found{};
  try {
    // The TE image is placed for FlashBase before its section is found, so Te receives the body as
    // placed in the volume.
    firmware_package::PlaceTeImage(Choice.Flash, FileName, Choice.FlashBase);
    Found = firmware_package::FindFileSection(Choice.Flash, FileName, firmware_package::SECTION_TE);
  } catch (const pe::FileFormatError& Error) {
    throw ImageLoadError(Module + " in the volume: " + Error.what());
  }
  const size_t Offset = Found.BodyOffset, Size = Found.BodySize;
  // The section body, by offset and size into the volume bytes, is copied out as the image the
  // runner loads.
  Te->assign(Choice.Flash.begin() + static_cast<std::ptrdiff_t>(Offset),
             Choice.Flash.begin() + static_cast<std::ptrdiff_t>(Offset + Size));
  return Choice;
}

// The image file's bytes, read once per program.
const std::vector<UINT8>& KeptFile(const std::string& Path) {
  // Entries are never erased, so returned references stay valid for the program's life. A read
  // that throws caches nothing.
  static std::map<std::string, std::vector<UINT8>> Files;
  auto It = Files.find(Path);
  if (It == Files.end()) It = Files.emplace(Path, ImageRunner::ReadFile(Path)).first;
  return It->second;
}

}  // namespace

ModuleUnderTest::ModuleUnderTest(Platform& Owner, const Image& Shipped, UINT64 HostEntry, const Options& Choice)
    : P_(Owner), HostEntry_(HostEntry) {
  // A mode set on this module overrides the program's mode.
  const ModuleMode Mode = Choice.Mode ? *Choice.Mode : TestModuleMode();
  // Host mode leaves Runner_ null, and every method then takes its host path.
  if (Mode == ModuleMode::Host) return;
  if (Mode == ModuleMode::ImageTe) {
    if (!Shipped.ExecutesInPlace) throw std::invalid_argument("image-te is for a module that executes in place");
    std::vector<UINT8> Te;
    ImageRunner::Options Placed = TeImageInVolume(Shipped.Path, &Te);
    Placed.KeepEngine = Choice.KeepEngine;
    Runner_ = std::make_unique<ImageRunner>(Owner, std::move(Te), Placed);
    return;
  }
  ImageRunner::Options Placed;
  Placed.KeepEngine = Choice.KeepEngine;
  // Only plain image mode runs a PEIM in place; image-rebased keeps the runner's default
  // placement.
  if (Mode == ModuleMode::Image && Shipped.ExecutesInPlace) Placed.Where = ImageRunner::Placement::InPlace;
  // With KeepEngine the runner gets bytes instead of a path, so the path for symbols is given
  // separately.
  if (Choice.KeepEngine) {
    Placed.SymbolSource = Shipped.Path;
    Runner_ = std::make_unique<ImageRunner>(Owner, KeptFile(Shipped.Path), Placed);
  } else {
    Runner_ = std::make_unique<ImageRunner>(Owner, Shipped.Path, Placed);
  }
}

ModuleUnderTest::~ModuleUnderTest() = default;

UINT64 ModuleUnderTest::Slot(const VOID* Record, UINTN Index) const {
  if (Runner_) return Runner_->ReadPointer(Record, Index);
  // On the host build a record is an array of native pointers, read directly.
  return reinterpret_cast<UINT64>(static_cast<VOID* const*>(Record)[Index]);
}

VOID* ModuleUnderTest::Memory(UINTN Size) {
  if (Runner_) return Runner_->Scratch(Size);
  // A zero-size request still gets one byte, so each call returns its own block. The blocks are
  // zeroed and kept as long as this object lives.
  HostMemory_.emplace_back(Size == 0 ? 1 : Size, 0);
  return HostMemory_.back().data();
}

CHAR16* ModuleUnderTest::String(const std::u16string& Text) {
  // One unit more than the text. The final 0 comes from Memory's zeroing, so only the text is
  // copied.
  auto* Copy = static_cast<CHAR16*>(Memory(sizeof(CHAR16) * (Text.size() + 1)));
  std::copy(Text.begin(), Text.end(), Copy);
  return Copy;
}

CHAR8* ModuleUnderTest::String(const std::string& Text) {
  auto* Copy = static_cast<CHAR8*>(Memory(Text.size() + 1));
  std::copy(Text.begin(), Text.end(), Copy);
  return Copy;
}

UINT64 ModuleUnderTest::Callable(UINT64 Host, const std::string& Name) {
  // A null address stays null, so an empty slot remains empty on the image.
  if (!Runner_ || Host == 0) return Host;
  return Runner_->AddTrap(Name, [Host](ImageRunner::TrapContext& C) { return ImageRunner::CallHost(Host, C); });
}

std::vector<UINT64> ModuleUnderTest::ValuesInGlobals() const {
  std::vector<UINT64> Values;
  if (!Runner_) return Values;
  const UINTN Width = Runner_->PointerSize();
  for (const pe::Section& S : Runner_->Image().Sections) {
    if (!S.Write) continue;
    const UINT8* Data = reinterpret_cast<const UINT8*>(Runner_->Base() + S.Rva);
    // Scans each writable section at offsets that are multiples of Width, skipping a tail shorter
    // than Width. With Size 10 and Width 4 it reads offsets 0 and 4.
    for (UINT32 Offset = 0; Offset + Width <= S.Size; Offset += static_cast<UINT32>(Width)) {
      UINT64 Value = 0;
      // Copying only Width bytes into a zeroed value leaves the high bytes zero for a narrower
      // pointer on a little-endian host.
      std::memcpy(&Value, Data + Offset, Width);
      Values.push_back(Value);
    }
  }
  return Values;
}

bool ModuleUnderTest::HeldInGlobals(const VOID* Block) const {
  const std::vector<UINT64> Values = ValuesInGlobals();
  return std::find(Values.begin(), Values.end(), reinterpret_cast<UINT64>(Block)) != Values.end();
}

const VOID* ModuleUnderTest::Original(const VOID* Record) const {
  if (!Runner_) return Record;
  return reinterpret_cast<const VOID*>(Runner_->ToGuest(reinterpret_cast<UINT64>(Record)));
}

EFI_STATUS ModuleUnderTest::Load(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* Table) {
  using Entry = EFI_STATUS(EFIAPI*)(EFI_HANDLE, EFI_SYSTEM_TABLE*);
  const EFI_STATUS Status = CallModule(EntryPoint<Entry>(), ImageHandle, Table);
  // Only a failing entry point leads to the unload.
  if (!EFI_ERROR(Status)) return Status;
  // The range is copied: the platform may outlive this object.
  if (Runner_) {
    const UINT64 Base = Runner_->Base(), Size = Runner_->Image().SizeOfImage;
    // The range is the half-open [Base, Base + Size). Testing Address - Base < Size avoids
    // computing Base + Size.
    P_.ImageUnloaded("the image", [Base, Size](UINT64 Address) { return Address >= Base && Address - Base < Size; });
  } else {
    P_.ImageUnloaded("the module", InHostModule);
  }
  return Status;
}

bool ModuleUnderTest::Contains(UINT64 Address) const {
  return Runner_ ? Runner_->InImage(Address) : InHostModule(Address);
}

bool ModuleUnderTest::InImage(const VOID* Address) const {
  // Always false on the host build.
  return Runner_ && Runner_->InImage(reinterpret_cast<UINT64>(Address));
}

}  // namespace host
