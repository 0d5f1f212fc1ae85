// firmware_package: what integrators take from us, made from the images.
//
//   firmware_package --images DIR --out DIR [--pei-volume-base ADDRESS]
//
// For each module of the module table, from DIR/<module>.efi: the image as
// shipped (BoardHooksPei also as a TE image, <module>.te), its dependency
// expression (<module>.depex), its firmware file (<module>.ffs) and its
// binary module descriptor (<module>.inf, its patchable PCD values' offsets
// found through the link map DIR/<module>.map); then the package declaration
// file the descriptors name (BoardFirmwarePkg.dec), the firmware volumes
// and modules.txt, one line per module: its name and its file GUID, for the
// checks that read the volumes.
//
// The volumes: BoardFirmware.fv holds the three files as they are (the TE
// image at its link base, for a tool that places the volume itself);
// BoardFirmwarePei.fv holds the PEI module with its TE image rebased to run
// in place with the volume mapped at ADDRESS (a block boundary, the whole
// volume below 4 GiB; by default the volume ends at 4 GiB);
// BoardFirmwareDxe.fv holds the DXE drivers. All are 4 KiB-block volumes of
// erase polarity 1.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "packaging/firmware_file.h"
#include "packaging/module_files.h"
#include "packaging/module_list.h"
#include "packaging/te_image.h"

using namespace firmware_package;

namespace {

constexpr UINT32 VOLUME_BLOCK_SIZE = 0x1000;

Bytes ReadFile(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) throw PackageError("cannot read " + Path);
  return Bytes(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& Path, const Bytes& Data) {
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  return static_cast<bool>(File);
}

int Fail(const std::string& What) {
  std::fprintf(stderr, "firmware_package: %s\n", What.c_str());
  return 1;
}

// A whole number in C notation (0x... hexadecimal), nothing after it.
bool ParseAddress(const std::string& Text, UINT64* Value) {
  if (Text.empty() || Text[0] == '-' || Text[0] == '+' || std::isspace(static_cast<unsigned char>(Text[0])))
    return false;
  errno = 0;
  char* End = nullptr;
  const unsigned long long Parsed = std::strtoull(Text.c_str(), &End, 0);
  if (errno != 0 || End == Text.c_str() || *End != '\0') return false;
  *Value = Parsed;
  return true;
}

// Where the PEI phase finds a volume it executes in place: on a block
// boundary of the flash, and wholly below 4 GiB, as IA-32 code addresses it.
void CheckPeiVolumeBase(UINT64 Base, size_t VolumeSize) {
  constexpr UINT64 FOUR_GIB = 0x100000000ull;
  if (Base % VOLUME_BLOCK_SIZE != 0) throw PackageError("is not on a 4 KiB block boundary");
  if (Base >= FOUR_GIB || VolumeSize > FOUR_GIB - Base) throw PackageError("puts the volume's end above 4 GiB");
}

// Where each of Module's patchable PCD values lies in Shipped, the image
// file the descriptor lists (for a TE image, the PE image's offsets less
// what the conversion stripped): its symbol's RVA from the link map beside
// the PE image Pe, taken to the file. Each must be a 32-bit value of a
// read-only section holding the default, or the map and the image disagree.
std::vector<UINT32> PatchableOffsets(const ModuleFile& Module, const std::string& ImagesDir, const pe::Image& Pe,
                                     const Bytes& Shipped) {
  std::vector<UINT32> Offsets;
  if (Module.Pcds.empty()) return Offsets;
  const Bytes MapBytes = ReadFile(ImagesDir + "/" + Module.BaseName + ".map");
  const std::string Map(MapBytes.begin(), MapBytes.end());
  std::vector<UINT32> SectionRvas;
  for (const pe::Section& S : Pe.Sections) SectionRvas.push_back(S.Rva);
  const pe::Image File = pe::ReadImage(Shipped);
  for (const PcdUse& Pcd : Module.Pcds) {
    const UINT32 Rva = SymbolRva(Map, SectionRvas, Pcd.PatchName);
    const pe::Section* Holder = File.SectionAt(Rva);
    if (Holder == nullptr || Holder->Write)
      throw PackageError(std::string(Pcd.PatchName) + " is not in a read-only section");
    const size_t Offset = File.FileOffsetOf(Rva, sizeof(UINT32));
    if (ReadU32(Shipped, Offset) != Pcd.Token)
      throw PackageError(std::string(Pcd.PatchName) + " does not hold " + std::to_string(Pcd.Token) + " at its place");
    Offsets.push_back(static_cast<UINT32>(Offset));
  }
  return Offsets;
}

// What one module gives the package: its files, and its firmware file for the volumes.
struct PackagedModule {
  std::string ImageFile;
  Bytes Image;
  Bytes Depex;
  Bytes FirmwareFile;
  std::string Descriptor;
};

PackagedModule PackageModule(const ModuleFile& Module, const std::string& ImagesDir) {
  const std::string Name = Module.BaseName;
  const Bytes Pe = ReadFile(ImagesDir + "/" + Name + ".efi");
  const pe::Image Image = pe::ReadImage(Pe);
  FirmwareFileSpec Spec;
  Spec.Name = Module.FileGuid;
  Spec.Type = Module.FileType;
  Spec.UiName = Name;
  Spec.Version = MODULE_VERSION;
  Spec.BuildNumber = MODULE_BUILD_NUMBER;
  Spec.DepexSectionType = Module.FileType == FILETYPE_PEIM ? SECTION_PEI_DEPEX : SECTION_DXE_DEPEX;
  for (const InterfaceUse& Need : Module.Depex) Spec.Depex.push_back(Need.Guid);
  PackagedModule Packaged;
  Packaged.ImageFile = Name + ".efi";
  if (Module.TeImage) {
    // Runs in place: its sections must sit on their alignment in flash.
    Spec.Image = ConvertPeToTe(Pe);
    Spec.ImageSectionType = SECTION_TE;
    Spec.ImageBaseShift = static_cast<long>(TE_HEADER_SIZE) - static_cast<long>(Image.SectionTable);
    Spec.ImageAlignment = Image.SectionAlignment;
    Packaged.ImageFile = Name + ".te";
  } else {
    Spec.Image = Pe;
  }
  Packaged.FirmwareFile = BuildFirmwareFile(Spec);
  const std::vector<UINT32> PcdOffsets = PatchableOffsets(Module, ImagesDir, Image, Spec.Image);
  Packaged.Depex = DependencyExpression(Spec.Depex);
  Packaged.Descriptor = BinaryModuleDescriptor(Module, Packaged.ImageFile, Name + ".depex", PcdOffsets);
  Packaged.Image = std::move(Spec.Image);
  return Packaged;
}

// Every file of the package, by name, in the order they are written.
std::vector<std::pair<std::string, Bytes>> Package(const std::string& ImagesDir, UINT64 PeiBase, bool PeiBaseGiven,
                                                   const std::string& PeiBaseText) {
  std::vector<std::pair<std::string, Bytes>> Outputs;
  auto Output = [&Outputs](const std::string& Name, Bytes Data) { Outputs.emplace_back(Name, std::move(Data)); };
  auto OutputText = [&Output](const std::string& Name, const std::string& Text) {
    Output(Name, Bytes(Text.begin(), Text.end()));
  };
  std::vector<Bytes> Files, PeiFiles, DxeFiles;
  std::vector<ListedModule> Listed;
  for (const ModuleFile& Module : ModuleFiles()) {
    const std::string Name = Module.BaseName;
    PackagedModule Packaged;
    try {
      Packaged = PackageModule(Module, ImagesDir);
    } catch (const pe::FileFormatError& Error) {
      throw PackageError(Name + ": " + Error.what());
    }
    Output(Packaged.ImageFile, std::move(Packaged.Image));
    Output(Name + ".depex", std::move(Packaged.Depex));
    Output(Name + ".ffs", Packaged.FirmwareFile);
    OutputText(Name + ".inf", Packaged.Descriptor);
    (Module.FileType == FILETYPE_PEIM ? PeiFiles : DxeFiles).push_back(Packaged.FirmwareFile);
    Files.push_back(std::move(Packaged.FirmwareFile));
    Listed.push_back({Name, Module.FileGuid});
  }
  Bytes Volume = BuildFirmwareVolume(Files, VOLUME_BLOCK_SIZE);
  // Integrators rebase the PEI module for its place in flash: its relocations
  // must allow that, at the top of 4 GiB as anywhere.
  for (const ModuleFile& Module : ModuleFiles()) {
    if (!Module.TeImage) continue;
    Bytes Placed = Volume;
    try {
      PlaceTeImage(Placed, Module.FileGuid, 0x100000000ull - Placed.size());
    } catch (const pe::FileFormatError& Error) {
      throw PackageError(std::string(Module.BaseName) + " cannot be placed in flash: " + Error.what());
    }
  }
  // The volumes of a flash layout: the PEI module ready to run in place at
  // the address given, the DXE drivers in a volume of their own.
  Bytes PeiVolume, DxeVolume;
  try {
    PeiVolume = BuildFirmwareVolume(PeiFiles, VOLUME_BLOCK_SIZE);
  } catch (const pe::FileFormatError& Error) {
    throw PackageError(std::string("the PEI volume: ") + Error.what());
  }
  try {
    DxeVolume = BuildFirmwareVolume(DxeFiles, VOLUME_BLOCK_SIZE);
  } catch (const pe::FileFormatError& Error) {
    throw PackageError(std::string("the DXE volume: ") + Error.what());
  }
  if (!PeiBaseGiven) PeiBase = 0x100000000ull - PeiVolume.size();
  try {
    CheckPeiVolumeBase(PeiBase, PeiVolume.size());
  } catch (const PackageError& Error) {
    throw PackageError("--pei-volume-base " + PeiBaseText + " " + Error.what());
  }
  for (const ModuleFile& Module : ModuleFiles()) {
    if (!Module.TeImage) continue;
    try {
      PlaceTeImage(PeiVolume, Module.FileGuid, PeiBase);
    } catch (const pe::FileFormatError& Error) {
      throw PackageError(std::string(Module.BaseName) + " cannot be placed in the PEI volume: " + Error.what());
    }
  }
  Output("BoardFirmware.fv", std::move(Volume));
  Output("BoardFirmwarePei.fv", std::move(PeiVolume));
  Output("BoardFirmwareDxe.fv", std::move(DxeVolume));
  OutputText(MODULE_LIST_FILE, ModuleListText(Listed));
  OutputText(std::string(PACKAGE_NAME) + ".dec", PackageDeclaration());
  return Outputs;
}

}  // namespace

int main(int Argc, char** Argv) {
  std::string ImagesDir, OutDir, PeiBaseText;
  bool Usage = (Argc - 1) % 2 != 0;
  for (int K = 1; K + 1 < Argc; K += 2) {
    const std::string Arg = Argv[K];
    if (Arg == "--images")
      ImagesDir = Argv[K + 1];
    else if (Arg == "--out")
      OutDir = Argv[K + 1];
    else if (Arg == "--pei-volume-base")
      PeiBaseText = Argv[K + 1];
    else
      Usage = true;
  }
  if (Usage || ImagesDir.empty() || OutDir.empty()) {
    std::fprintf(stderr, "usage: firmware_package --images DIR --out DIR [--pei-volume-base ADDRESS]\n");
    return 2;
  }
  UINT64 PeiBase = 0;
  const bool PeiBaseGiven = !PeiBaseText.empty();
  if (PeiBaseGiven && !ParseAddress(PeiBaseText, &PeiBase))
    return Fail("--pei-volume-base " + PeiBaseText + " is not an address");
  // Everything is made before anything is written: a package that cannot be
  // made leaves the folder as it was.
  std::vector<std::pair<std::string, Bytes>> Outputs;
  try {
    Outputs = Package(ImagesDir, PeiBase, PeiBaseGiven, PeiBaseText);
  } catch (const pe::FileFormatError& Error) {
    return Fail(Error.what());
  }
  for (const auto& [Name, Data] : Outputs)
    if (!WriteFile(OutDir + "/" + Name, Data)) return Fail("cannot write " + Name + " in " + OutDir);
  return 0;
}
