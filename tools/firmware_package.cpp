// firmware_package: what integrators take from us, made from the images.
//
//   firmware_package --images DIR --out DIR
//
// For each module of the module table, from DIR/<module>.efi: the image as
// shipped (BoardHooksPei also as a TE image, <module>.te), its dependency
// expression (<module>.depex), its firmware file (<module>.ffs) and its
// binary module descriptor (<module>.inf); then the package declaration
// file the descriptors name (BoardFirmwarePkg.dec), BoardFirmware.fv, a
// firmware volume holding the three files, and modules.txt, one line per
// module: its name and its file GUID, for the checks that read the volume.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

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

bool WriteText(const std::string& Path, const std::string& Text) {
  return WriteFile(Path, Bytes(Text.begin(), Text.end()));
}

int Fail(const std::string& What) {
  std::fprintf(stderr, "firmware_package: %s\n", What.c_str());
  return 1;
}

}  // namespace

int main(int Argc, char** Argv) {
  std::string ImagesDir, OutDir;
  for (int K = 1; K + 1 < Argc; K += 2) {
    const std::string Arg = Argv[K];
    if (Arg == "--images")
      ImagesDir = Argv[K + 1];
    else if (Arg == "--out")
      OutDir = Argv[K + 1];
  }
  if (ImagesDir.empty() || OutDir.empty()) {
    std::fprintf(stderr, "usage: firmware_package --images DIR --out DIR\n");
    return 2;
  }
  std::vector<Bytes> Files;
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
    const std::string DepexFile = Name + ".depex";
    if (!WriteFile(OutDir + "/" + ImageFile, Spec.Image) ||
        !WriteFile(OutDir + "/" + DepexFile, DependencyExpression(Spec.Depex)) ||
        !WriteFile(OutDir + "/" + Name + ".ffs", File) ||
        !WriteText(OutDir + "/" + Name + ".inf", BinaryModuleDescriptor(Module, ImageFile, DepexFile)))
      return Fail("cannot write the files of " + Name + " in " + OutDir);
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
  const std::string Declaration = std::string(PACKAGE_NAME) + ".dec";
  if (!WriteFile(OutDir + "/BoardFirmware.fv", Volume) || !WriteText(OutDir + "/modules.txt", ModuleList) ||
      !WriteText(OutDir + "/" + Declaration, PackageDeclaration()))
    return Fail("cannot write BoardFirmware.fv, modules.txt and " + Declaration);
  return 0;
}
