// PE32/PE32+ parsing, layout and base relocation for the image runner.
#include "host/runner/image_loader.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

constexpr UINT16 kRelocationAbsolute = 0;
constexpr UINT16 kRelocationHighLow = 3;
constexpr UINT16 kRelocationDir64 = 10;
constexpr UINT32 kSectionExecute = 0x20000000;
constexpr UINT32 kSectionWrite = 0x80000000;
constexpr size_t kBaseRelocationDirectory = 5;

template <typename T>
T Read(const std::vector<UINT8>& File, size_t Offset) {
  if (Offset + sizeof(T) > File.size() || Offset + sizeof(T) < Offset)
    throw ImageLoadError("image file too short at offset " + std::to_string(Offset));
  T Value;
  std::memcpy(&Value, File.data() + Offset, sizeof(T));
  return Value;
}

}  // namespace

bool PeImage::FileIsImage() const {
  for (const ImageSection& S : Sections)
    if (S.FileSize != 0 && S.FileOffset + FileRva != S.Rva) return false;
  return FileRva + File.size() >= SizeOfHeaders;
}

const ImageSection* PeImage::SectionAt(UINT32 Rva) const {
  for (const ImageSection& S : Sections)
    if (Rva >= S.Rva && Rva - S.Rva < S.Size) return &S;
  return nullptr;
}

namespace {

constexpr UINT16 kTeSignature = 0x5A56;  // "VZ"
constexpr UINT32 kTeHeaderSize = 40;

ImageSection ReadSectionHeader(const std::vector<UINT8>& File, size_t H) {
  ImageSection S{};
  char Name[9] = {};
  for (int C = 0; C < 8; ++C) Name[C] = static_cast<char>(Read<UINT8>(File, H + C));
  S.Name = Name;
  S.Size = Read<UINT32>(File, H + 8);
  S.Rva = Read<UINT32>(File, H + 12);
  S.FileSize = Read<UINT32>(File, H + 16);
  S.FileOffset = Read<UINT32>(File, H + 20);
  const UINT32 Characteristics = Read<UINT32>(File, H + 36);
  S.Execute = (Characteristics & kSectionExecute) != 0;
  S.Write = (Characteristics & kSectionWrite) != 0;
  return S;
}

// A TE image keeps the PE section table after its header; the sections'
// file offsets still count from the stripped PE file's start.
PeImage ParseTeImage(std::vector<UINT8> File) {
  PeImage Image{};
  Image.Machine = Read<UINT16>(File, 2);
  if (Image.Machine != PeImage::kMachineIa32 && Image.Machine != PeImage::kMachineX64)
    throw ImageLoadError("machine type is neither IA-32 nor x86-64");
  Image.Pe32Plus = Image.Machine == PeImage::kMachineX64;
  const UINT8 SectionCount = Read<UINT8>(File, 4);
  const UINT16 Stripped = Read<UINT16>(File, 6);
  if (Stripped < kTeHeaderSize) throw ImageLoadError("TE stripped size smaller than its header");
  Image.FileRva = Stripped - kTeHeaderSize;
  Image.EntryRva = Read<UINT32>(File, 8);
  Image.LinkBase = Read<UINT64>(File, 16);
  Image.RelocationRva = Read<UINT32>(File, 24);
  Image.RelocationSize = Read<UINT32>(File, 28);
  Image.SizeOfHeaders = Image.FileRva + kTeHeaderSize + 40u * SectionCount;
  Image.SizeOfImage = Image.SizeOfHeaders;
  for (UINT8 K = 0; K < SectionCount; ++K) {
    ImageSection S = ReadSectionHeader(File, kTeHeaderSize + 40u * K);
    if (S.FileOffset < Image.FileRva) throw ImageLoadError("section " + S.Name + " lies in the stripped headers");
    S.FileOffset -= Image.FileRva;
    if (static_cast<UINT64>(S.FileOffset) + S.FileSize > File.size())
      throw ImageLoadError("section " + S.Name + " runs past the end of the file");
    Image.SizeOfImage = std::max(Image.SizeOfImage, S.Rva + std::max(S.Size, S.FileSize));
    Image.Sections.push_back(S);
  }
  if (Image.EntryRva >= Image.SizeOfImage) throw ImageLoadError("entry point outside the image");
  Image.File = std::move(File);
  return Image;
}

}  // namespace

PeImage ParsePeImage(std::vector<UINT8> File) {
  if (Read<UINT16>(File, 0) == kTeSignature) return ParseTeImage(std::move(File));
  PeImage Image{};
  if (Read<UINT16>(File, 0) != 0x5A4D) throw ImageLoadError("no MZ header");
  const size_t Pe = Read<UINT32>(File, 0x3C);
  if (Read<UINT32>(File, Pe) != 0x00004550) throw ImageLoadError("no PE signature");
  Image.Machine = Read<UINT16>(File, Pe + 4);
  if (Image.Machine != PeImage::kMachineIa32 && Image.Machine != PeImage::kMachineX64)
    throw ImageLoadError("machine type is neither IA-32 nor x86-64");
  const UINT16 SectionCount = Read<UINT16>(File, Pe + 6);
  const UINT16 OptionalSize = Read<UINT16>(File, Pe + 20);
  const size_t Optional = Pe + 24;
  const UINT16 Magic = Read<UINT16>(File, Optional);
  if (Magic != 0x10B && Magic != 0x20B) throw ImageLoadError("optional header is neither PE32 nor PE32+");
  Image.Pe32Plus = Magic == 0x20B;
  if (Image.Pe32Plus != (Image.Machine == PeImage::kMachineX64))
    throw ImageLoadError("optional header format does not match the machine type");
  Image.EntryRva = Read<UINT32>(File, Optional + 16);
  Image.LinkBase = Image.Pe32Plus ? Read<UINT64>(File, Optional + 24) : Read<UINT32>(File, Optional + 28);
  Image.SizeOfImage = Read<UINT32>(File, Optional + 56);
  Image.SizeOfHeaders = Read<UINT32>(File, Optional + 60);
  const size_t Directories = Optional + (Image.Pe32Plus ? 112 : 96);
  const UINT32 DirectoryCount = Read<UINT32>(File, Directories - 4);
  if (DirectoryCount > kBaseRelocationDirectory) {
    Image.RelocationRva = Read<UINT32>(File, Directories + 8 * kBaseRelocationDirectory);
    Image.RelocationSize = Read<UINT32>(File, Directories + 8 * kBaseRelocationDirectory + 4);
  }
  if (Image.SizeOfHeaders > Image.SizeOfImage || Image.EntryRva >= Image.SizeOfImage)
    throw ImageLoadError("entry point or headers outside the image");

  const size_t Table = Optional + OptionalSize;
  for (UINT16 K = 0; K < SectionCount; ++K) {
    const ImageSection S = ReadSectionHeader(File, Table + 40u * K);
    if (static_cast<UINT64>(S.Rva) + S.Size > Image.SizeOfImage ||
        static_cast<UINT64>(S.Rva) + S.FileSize > Image.SizeOfImage)
      throw ImageLoadError("section " + S.Name + " runs past the end of the image");
    if (static_cast<UINT64>(S.FileOffset) + S.FileSize > File.size())
      throw ImageLoadError("section " + S.Name + " runs past the end of the file");
    Image.Sections.push_back(S);
  }
  Image.File = std::move(File);
  return Image;
}

void LayOutImage(const PeImage& Image, UINT8* Memory, UINT64 Base) {
  std::memset(Memory, 0, Image.SizeOfImage);
  std::memcpy(Memory + Image.FileRva, Image.File.data(),
              std::min<size_t>(Image.SizeOfHeaders - Image.FileRva, Image.File.size()));
  for (const ImageSection& S : Image.Sections)
    std::memcpy(Memory + S.Rva, Image.File.data() + S.FileOffset, std::min(S.FileSize, S.Size));

  const UINT64 Delta = Base - Image.LinkBase;
  if (Delta == 0) return;
  if (Image.RelocationSize == 0) throw ImageLoadError("image has no base relocations and cannot be moved");
  if (static_cast<UINT64>(Image.RelocationRva) + Image.RelocationSize > Image.SizeOfImage)
    throw ImageLoadError("relocation directory outside the image");
  // The relocation blocks are read from the laid-out image, before any is applied.
  const std::vector<UINT8> Blocks(Memory + Image.RelocationRva, Memory + Image.RelocationRva + Image.RelocationSize);
  size_t Offset = 0;
  while (Offset + 8 <= Blocks.size()) {
    const UINT32 Page = Read<UINT32>(Blocks, Offset);
    const UINT32 BlockSize = Read<UINT32>(Blocks, Offset + 4);
    if (BlockSize < 8 || Offset + BlockSize > Blocks.size() || BlockSize % 2 != 0)
      throw ImageLoadError("malformed base relocation block");
    for (size_t E = Offset + 8; E < Offset + BlockSize; E += 2) {
      const UINT16 Entry = Read<UINT16>(Blocks, E);
      const UINT16 Type = Entry >> 12;
      const UINT64 Target = static_cast<UINT64>(Page) + (Entry & 0x0FFF);
      if (Type == kRelocationAbsolute) continue;
      const size_t Width = Type == kRelocationHighLow ? 4 : Type == kRelocationDir64 ? 8 : 0;
      if (Width == 0) throw ImageLoadError("unsupported base relocation type " + std::to_string(Type));
      if ((Type == kRelocationDir64) != Image.Pe32Plus)
        throw ImageLoadError("base relocation type " + std::to_string(Type) + " in an image of the other width");
      if (Target + Width > Image.SizeOfImage) throw ImageLoadError("base relocation outside the image");
      if (Width == 4) {
        UINT32 Value;
        std::memcpy(&Value, Memory + Target, 4);
        Value = static_cast<UINT32>(Value + Delta);
        std::memcpy(Memory + Target, &Value, 4);
      } else {
        UINT64 Value;
        std::memcpy(&Value, Memory + Target, 8);
        Value += Delta;
        std::memcpy(Memory + Target, &Value, 8);
      }
    }
    Offset += BlockSize;
  }
}

}  // namespace host
