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

#include "tools/firmware_file.h"
#include "tools/module_files.h"
#include "tools/te_image.h"

using namespace firmware_package;

namespace {

constexpr UINT32 VOLUME_BLOCK_SIZE = 0x1000;

bool ReadFile(const std::string& Path, Bytes* Out) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) return false;
  Out->assign(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
  return true;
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
std::string CheckPeiVolumeBase(UINT64 Base, size_t VolumeSize) {
  constexpr UINT64 FourGiB = 0x100000000ull;
  if (Base % VOLUME_BLOCK_SIZE != 0) return "is not on a 4 KiB block boundary";
  if (Base >= FourGiB || VolumeSize > FourGiB - Base) return "puts the volume's end above 4 GiB";
  return "";
}

// Where each of Module's patchable PCD values lies in Shipped, the image
// file the descriptor lists (for a TE image, the PE image's offsets less
// what the conversion stripped): its symbol's RVA from the link map beside
// the PE image Pe, taken to the file. Each must be a 32-bit value of a
// read-only section holding the default, or the map and the image disagree.
std::string PatchableOffsets(const ModuleFile& Module, const std::string& ImagesDir, const pe::Image& Pe,
                             const Bytes& Shipped, std::vector<UINT32>* Offsets) {
  if (Module.Pcds.empty()) return "";
  std::string Map;
  {
    Bytes MapBytes;
    if (!ReadFile(ImagesDir + "/" + Module.BaseName + ".map", &MapBytes))
      return std::string("cannot read ") + Module.BaseName + ".map";
    Map.assign(MapBytes.begin(), MapBytes.end());
  }
  std::vector<UINT32> SectionRvas;
  for (const pe::Section& S : Pe.Sections) SectionRvas.push_back(S.Rva);
  try {
    const pe::Image File = pe::ReadImage(Shipped);
    for (const PcdUse& Pcd : Module.Pcds) {
      UINT32 Rva = 0;
      if (std::string Error = SymbolRva(Map, SectionRvas, Pcd.PatchName, &Rva); !Error.empty()) return Error;
      const pe::Section* Holder = File.SectionAt(Rva);
      if (Holder == nullptr || Holder->Write) return std::string(Pcd.PatchName) + " is not in a read-only section";
      const size_t Offset = File.FileOffsetOf(Rva, sizeof(UINT32));
      if (ReadU32(Shipped, Offset) != Pcd.Token)
        return std::string(Pcd.PatchName) + " does not hold " + std::to_string(Pcd.Token) + " at its place";
      Offsets->push_back(static_cast<UINT32>(Offset));
    }
  } catch (const pe::ImageError& Error) {
    return Error.what();
  }
  return "";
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
  auto Output = [&Outputs](const std::string& Name, Bytes Data) { Outputs.emplace_back(Name, std::move(Data)); };
  auto OutputText = [&Output](const std::string& Name, const std::string& Text) {
    Output(Name, Bytes(Text.begin(), Text.end()));
  };
  std::vector<Bytes> Files, PeiFiles, DxeFiles;
  std::string ModuleList;
  for (const ModuleFile& Module : ModuleFiles()) {
    const std::string Name = Module.BaseName;
    Bytes Pe;
    if (!ReadFile(ImagesDir + "/" + Name + ".efi", &Pe)) return Fail("cannot read " + Name + ".efi");
    pe::Image Image;
    try {
      Image = pe::ReadImage(Pe);
    } catch (const pe::ImageError& Error) {
      return Fail(Name + ".efi: " + Error.what());
    }

    FirmwareFileSpec Spec;
    Spec.Name = Module.FileGuid;
    Spec.Type = Module.FileType;
    Spec.UiName = Name;
    Spec.Version = MODULE_VERSION;
    Spec.BuildNumber = MODULE_BUILD_NUMBER;
    Spec.DepexSectionType = Module.FileType == FILETYPE_PEIM ? SECTION_PEI_DEPEX : SECTION_DXE_DEPEX;
    for (const InterfaceUse& Need : Module.Depex) Spec.Depex.push_back(Need.Guid);
    std::string ImageFile = Name + ".efi";
    if (Module.TeImage) {
      // Runs in place: its sections must sit on their alignment in flash.
      if (std::string Error = ConvertPeToTe(Pe, &Spec.Image); !Error.empty()) return Fail(Name + ": " + Error);
      Spec.ImageSectionType = SECTION_TE;
      Spec.ImageBaseShift = static_cast<long>(TE_HEADER_SIZE) - static_cast<long>(Image.SectionTable);
      Spec.ImageAlignment = Image.SectionAlignment;
      ImageFile = Name + ".te";
    } else {
      Spec.Image = Pe;
    }
    Bytes File;
    if (std::string Error = BuildFirmwareFile(Spec, &File); !Error.empty()) return Fail(Name + ": " + Error);
    std::vector<UINT32> PcdOffsets;
    if (std::string Error = PatchableOffsets(Module, ImagesDir, Image, Spec.Image, &PcdOffsets); !Error.empty())
      return Fail(Name + ": " + Error);
    const std::string DepexFile = Name + ".depex";
    Output(ImageFile, Spec.Image);
    Output(DepexFile, DependencyExpression(Spec.Depex));
    Output(Name + ".ffs", File);
    OutputText(Name + ".inf", BinaryModuleDescriptor(Module, ImageFile, DepexFile, PcdOffsets));
    (Module.FileType == FILETYPE_PEIM ? PeiFiles : DxeFiles).push_back(File);
    Files.push_back(std::move(File));
    ModuleList += Name + " " + GuidText(Module.FileGuid) + "\n";
  }
  Bytes Volume;
  if (std::string Error = BuildFirmwareVolume(Files, VOLUME_BLOCK_SIZE, &Volume); !Error.empty()) return Fail(Error);
  // Integrators rebase the PEI module for its place in flash: its relocations
  // must allow that, at the top of 4 GiB as anywhere.
  for (const ModuleFile& Module : ModuleFiles()) {
    if (!Module.TeImage) continue;
    Bytes Placed = Volume;
    UINT64 Entry = 0;
    if (std::string Error = PlaceTeImage(Placed, Module.FileGuid, 0x100000000ull - Placed.size(), &Entry);
        !Error.empty())
      return Fail(std::string(Module.BaseName) + " cannot be placed in flash: " + Error);
  }
  // The volumes of a flash layout: the PEI module ready to run in place at
  // the address given, the DXE drivers in a volume of their own.
  Bytes PeiVolume, DxeVolume;
  if (std::string Error = BuildFirmwareVolume(PeiFiles, VOLUME_BLOCK_SIZE, &PeiVolume); !Error.empty())
    return Fail("the PEI volume: " + Error);
  if (std::string Error = BuildFirmwareVolume(DxeFiles, VOLUME_BLOCK_SIZE, &DxeVolume); !Error.empty())
    return Fail("the DXE volume: " + Error);
  if (!PeiBaseGiven) PeiBase = 0x100000000ull - PeiVolume.size();
  if (std::string Error = CheckPeiVolumeBase(PeiBase, PeiVolume.size()); !Error.empty())
    return Fail("--pei-volume-base " + PeiBaseText + " " + Error);
  for (const ModuleFile& Module : ModuleFiles()) {
    if (!Module.TeImage) continue;
    UINT64 Entry = 0;
    if (std::string Error = PlaceTeImage(PeiVolume, Module.FileGuid, PeiBase, &Entry); !Error.empty())
      return Fail(std::string(Module.BaseName) + " cannot be placed in the PEI volume: " + Error);
  }
  Output("BoardFirmware.fv", std::move(Volume));
  Output("BoardFirmwarePei.fv", std::move(PeiVolume));
  Output("BoardFirmwareDxe.fv", std::move(DxeVolume));
  OutputText("modules.txt", ModuleList);
  OutputText(std::string(PACKAGE_NAME) + ".dec", PackageDeclaration());
  for (const auto& [Name, Data] : Outputs)
    if (!WriteFile(OutDir + "/" + Name, Data)) return Fail("cannot write " + Name + " in " + OutDir);
  return 0;
}
