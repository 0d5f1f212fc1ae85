// PE/COFF header reading and the PE-to-TE conversion.
#include "tools/pe_image.h"

namespace firmware_package {

uint16_t ReadU16(const Bytes& B, size_t At) { return At + 2 <= B.size() ? B[At] | B[At + 1] << 8 : 0; }
uint32_t ReadU32(const Bytes& B, size_t At) {
  return At + 4 <= B.size() ? ReadU16(B, At) | static_cast<uint32_t>(ReadU16(B, At + 2)) << 16 : 0;
}
uint64_t ReadU64(const Bytes& B, size_t At) { return ReadU32(B, At) | static_cast<uint64_t>(ReadU32(B, At + 4)) << 32; }
void WriteU16(Bytes& B, size_t At, uint16_t Value) {
  B.at(At) = Value & 0xFF;
  B.at(At + 1) = Value >> 8;
}
void WriteU32(Bytes& B, size_t At, uint32_t Value) {
  WriteU16(B, At, Value & 0xFFFF);
  WriteU16(B, At + 2, Value >> 16);
}
void WriteU64(Bytes& B, size_t At, uint64_t Value) {
  WriteU32(B, At, static_cast<uint32_t>(Value));
  WriteU32(B, At + 4, static_cast<uint32_t>(Value >> 32));
}

namespace {

constexpr uint16_t PE32_MAGIC = 0x10B;
constexpr uint16_t PE32_PLUS_MAGIC = 0x20B;
constexpr int BASE_RELOCATION_DIRECTORY = 5;
constexpr int IMAGE_REL_BASED_ABSOLUTE = 0;
constexpr int IMAGE_REL_BASED_HIGHLOW = 3;
constexpr int IMAGE_REL_BASED_DIR64 = 10;
constexpr int DEBUG_DIRECTORY = 6;
// Directories a TE header cannot carry; an image that uses one cannot be converted.
constexpr int EXPORT_DIRECTORY = 0, IMPORT_DIRECTORY = 1, RESOURCE_DIRECTORY = 2;

}  // namespace

std::string ReadPeLayout(const Bytes& Pe, PeLayout* Layout) {
  if (Pe.size() < 0x40 || Pe[0] != 'M' || Pe[1] != 'Z') return "no DOS header";
  const size_t Signature = ReadU32(Pe, 0x3C);
  if (ReadU32(Pe, Signature) != 0x00004550) return "no PE signature";
  const size_t Coff = Signature + 4;
  const size_t Optional = Coff + 20;
  const uint16_t OptionalSize = ReadU16(Pe, Coff + 16);
  const uint16_t Magic = ReadU16(Pe, Optional);
  if (Magic != PE32_MAGIC && Magic != PE32_PLUS_MAGIC) return "unknown optional header magic";
  const bool Plus = Magic == PE32_PLUS_MAGIC;
  PeLayout L;
  L.Machine = ReadU16(Pe, Coff);
  L.SectionCount = ReadU16(Pe, Coff + 2);
  L.EntryPoint = ReadU32(Pe, Optional + 16);
  L.BaseOfCode = ReadU32(Pe, Optional + 20);
  L.ImageBase = Plus ? ReadU64(Pe, Optional + 24) : ReadU32(Pe, Optional + 28);
  L.SectionAlignment = ReadU32(Pe, Optional + 32);
  L.Subsystem = static_cast<uint8_t>(ReadU16(Pe, Optional + 68));
  const uint32_t DirectoryCount = ReadU32(Pe, Optional + (Plus ? 108 : 92));
  const size_t Directories = Optional + (Plus ? 112 : 96);
  auto Directory = [&](int Index, uint32_t* Rva, uint32_t* Size) {
    *Rva = Index < static_cast<int>(DirectoryCount) ? ReadU32(Pe, Directories + Index * 8) : 0;
    *Size = Index < static_cast<int>(DirectoryCount) ? ReadU32(Pe, Directories + Index * 8 + 4) : 0;
  };
  Directory(BASE_RELOCATION_DIRECTORY, &L.RelocationRva, &L.RelocationSize);
  Directory(DEBUG_DIRECTORY, &L.DebugRva, &L.DebugSize);
  for (int Index : {EXPORT_DIRECTORY, IMPORT_DIRECTORY, RESOURCE_DIRECTORY}) {
    uint32_t Rva = 0, Size = 0;
    Directory(Index, &Rva, &Size);
    if (Size != 0) return "the image has a directory a TE header cannot describe";
  }
  L.SectionTable = Optional + OptionalSize;
  if (L.SectionTable + L.SectionCount * 40u > Pe.size()) return "section table runs past the end of the file";
  *Layout = L;
  return "";
}

std::string ConvertPeToTe(const Bytes& Pe, Bytes* Te) {
  PeLayout L;
  if (std::string Error = ReadPeLayout(Pe, &L); !Error.empty()) return Error;
  if (L.SectionCount > 0xFF) return "more sections than a TE header can count";
  if (L.SectionTable > 0xFFFF || L.SectionTable < TE_HEADER_SIZE) return "headers of a size TE cannot strip";
  Bytes Out(TE_HEADER_SIZE);
  WriteU16(Out, 0, TE_SIGNATURE);
  WriteU16(Out, 2, L.Machine);
  Out[4] = static_cast<uint8_t>(L.SectionCount);
  Out[5] = L.Subsystem;
  WriteU16(Out, 6, static_cast<uint16_t>(L.SectionTable));
  WriteU32(Out, 8, L.EntryPoint);
  WriteU32(Out, 12, L.BaseOfCode);
  WriteU64(Out, 16, L.ImageBase);
  WriteU32(Out, 24, L.RelocationRva);
  WriteU32(Out, 28, L.RelocationSize);
  WriteU32(Out, 32, L.DebugRva);
  WriteU32(Out, 36, L.DebugSize);
  Out.insert(Out.end(), Pe.begin() + static_cast<std::ptrdiff_t>(L.SectionTable), Pe.end());
  *Te = std::move(Out);
  return "";
}

std::string RebaseTeImage(Bytes& Te, uint64_t HeaderAddress) {
  if (Te.size() < TE_HEADER_SIZE || ReadU16(Te, 0) != TE_SIGNATURE) return "no TE header";
  // RVA r of the original image lies at r - StrippedSize + sizeof(TE header) in the TE file.
  const int64_t Shift = static_cast<int64_t>(TE_HEADER_SIZE) - ReadU16(Te, 6);
  const uint64_t NewBase = HeaderAddress + static_cast<uint64_t>(Shift);
  const uint64_t Delta = NewBase - ReadU64(Te, 16);
  const uint32_t RelocationRva = ReadU32(Te, 24);
  const uint32_t RelocationSize = ReadU32(Te, 28);
  const int64_t First = static_cast<int64_t>(RelocationRva) + Shift;
  if (First < 0 || First + RelocationSize > static_cast<int64_t>(Te.size())) return "relocations outside the image";
  for (size_t Block = static_cast<size_t>(First); Block + 8 <= First + static_cast<size_t>(RelocationSize);) {
    const uint32_t PageRva = ReadU32(Te, Block);
    const uint32_t BlockSize = ReadU32(Te, Block + 4);
    if (BlockSize < 8 || Block + BlockSize > First + static_cast<size_t>(RelocationSize))
      return "malformed relocation block";
    for (size_t Entry = Block + 8; Entry + 2 <= Block + BlockSize; Entry += 2) {
      const uint16_t Value = ReadU16(Te, Entry);
      const int Type = Value >> 12;
      const int64_t At = static_cast<int64_t>(PageRva) + (Value & 0xFFF) + Shift;
      if (Type == IMAGE_REL_BASED_ABSOLUTE) continue;
      const int Width = Type == IMAGE_REL_BASED_HIGHLOW ? 4 : Type == IMAGE_REL_BASED_DIR64 ? 8 : 0;
      if (Width == 0) return "relocation type " + std::to_string(Type) + " not supported";
      if (At < 0 || At + Width > static_cast<int64_t>(Te.size())) return "relocation outside the image";
      if (Width == 4)
        WriteU32(Te, At, ReadU32(Te, At) + static_cast<uint32_t>(Delta));
      else
        WriteU64(Te, At, ReadU64(Te, At) + Delta);
    }
    Block += BlockSize;
  }
  WriteU64(Te, 16, NewBase);
  return "";
}

}  // namespace firmware_package
