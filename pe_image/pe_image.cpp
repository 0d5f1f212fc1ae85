// PE32/PE32+ and TE headers, section tables and base relocations.
#include "pe_image/pe_image.h"

#include <algorithm>
#include <map>
#include <set>

namespace pe {

// Byte K goes to bits 8K and up, so the bytes 4D 5A read with Width 2 give 0x5A4D.
UINT64 Little(const UINT8* Bytes, size_t Width) {
  UINT64 Value = 0;
  for (size_t K = 0; K < Width; ++K) Value |= static_cast<UINT64>(Bytes[K]) << (8 * K);
  return Value;
}
// Only the low Width bytes of Value are stored and the higher bits are dropped; ApplyRelocations
// relies on this to truncate a sum to the width of its place.
void PutLittle(UINT8* Bytes, size_t Width, UINT64 Value) {
  for (size_t K = 0; K < Width; ++K) Bytes[K] = static_cast<UINT8>(Value >> (8 * K));
}

UINT64 ReadLittle(const Bytes& B, size_t At, size_t Width) {
  // The second test catches At + Width wrapping past the end of size_t; an out-of-range read gives
  // 0 instead of throwing, unlike Field.
  return At + Width <= B.size() && At + Width >= At ? Little(B.data() + At, Width) : 0;
}
UINT16 ReadU16(const Bytes& B, size_t At) { return static_cast<UINT16>(ReadLittle(B, At, 2)); }
UINT32 ReadU32(const Bytes& B, size_t At) { return static_cast<UINT32>(ReadLittle(B, At, 4)); }
UINT64 ReadU64(const Bytes& B, size_t At) { return ReadLittle(B, At, 8); }
void WriteLittle(Bytes& B, size_t At, size_t Width, UINT64 Value) {
  // The same bounds and wrap test as ReadLittle, but here it throws before any byte is written.
  if (At + Width > B.size() || At + Width < At) throw std::out_of_range("write past the end of the bytes");
  PutLittle(B.data() + At, Width, Value);
}
void WriteU16(Bytes& B, size_t At, UINT16 Value) { WriteLittle(B, At, 2, Value); }
void WriteU32(Bytes& B, size_t At, UINT32 Value) { WriteLittle(B, At, 4, Value); }
void WriteU64(Bytes& B, size_t At, UINT64 Value) { WriteLittle(B, At, 8, Value); }

namespace {

constexpr UINT16 DOS_SIGNATURE = 0x5A4D;  // "MZ"
constexpr UINT32 PE_SIGNATURE = 0x00004550;
constexpr UINT16 PE32_MAGIC = 0x10B;
constexpr UINT16 PE32_PLUS_MAGIC = 0x20B;

// A header field the reader needs: a file too short to hold it is not an image.
template <typename T>
T Field(const Bytes& File, size_t At) {
  // The same wrap-safe bounds test as ReadLittle, except that a missing header field is an
  // ImageError and not a silent 0.
  if (At + sizeof(T) > File.size() || At + sizeof(T) < At)
    throw ImageError("image file too short at offset " + std::to_string(At));
  return static_cast<T>(Little(File.data() + At, sizeof(T)));
}

DataDirectory ReadDirectory(const Bytes& File, size_t At) {
  // A data directory entry is a 32-bit RVA followed by a 32-bit size.
  return {Field<UINT32>(File, At), Field<UINT32>(File, At + 4)};
}

// A TE image keeps the PE section table after its header; the sections'
// file offsets in the table still count from the stripped PE file's start.
Image ReadTeImage(Bytes File) {
  Image I;
  I.Te = true;
  I.Machine = Field<UINT16>(File, te_header::MACHINE);
  // A TE header has no optional-header magic, so its width is inferred from the machine alone.
  I.Pe32Plus = I.Machine == MACHINE_X64;
  const UINT8 SectionCount = Field<UINT8>(File, te_header::NUMBER_OF_SECTIONS);
  I.Subsystem = Field<UINT8>(File, te_header::SUBSYSTEM);
  const UINT16 Stripped = Field<UINT16>(File, te_header::STRIPPED_SIZE);
  if (Stripped < TE_HEADER_SIZE) throw ImageError("TE stripped size smaller than its header");
  // Example: a stripped size of 0x178 gives FileRva 0x150, where the TE header stands in the image
  // in place of the last 40 stripped bytes.
  I.FileRva = static_cast<UINT32>(Stripped - TE_HEADER_SIZE);
  I.EntryRva = Field<UINT32>(File, te_header::ADDRESS_OF_ENTRY_POINT);
  I.BaseOfCode = Field<UINT32>(File, te_header::BASE_OF_CODE);
  I.LinkBase = Field<UINT64>(File, te_header::IMAGE_BASE);
  // Sized so that the base relocation and debug indices can be set directly; every other entry
  // stays empty.
  I.Directories.resize(DEBUG_DIRECTORY + 1);
  I.Directories[BASE_RELOCATION_DIRECTORY] = ReadDirectory(File, te_header::BASE_RELOCATION_DIRECTORY);
  I.Directories[DEBUG_DIRECTORY] = ReadDirectory(File, te_header::DEBUG_DIRECTORY);
  I.RelocationRva = I.Directories[BASE_RELOCATION_DIRECTORY].Rva;
  I.RelocationSize = I.Directories[BASE_RELOCATION_DIRECTORY].Size;
  I.SectionTable = TE_HEADER_SIZE;
  // In memory the headers end after the TE header (at FileRva + 40) and its section table.
  I.SizeOfHeaders = static_cast<UINT32>(I.FileRva + TE_HEADER_SIZE + SECTION_HEADER_SIZE * SectionCount);
  // A TE header does not record SizeOfImage, so it starts at the headers' end and grows to the
  // furthest section end.
  I.SizeOfImage = I.SizeOfHeaders;
  for (UINT8 K = 0; K < SectionCount; ++K) {
    Section S = ReadSectionHeader(File, TE_HEADER_SIZE + SECTION_HEADER_SIZE * K);
    // Section offsets still count from the PE file's start; one below FileRva would point into
    // bytes that no longer exist, and subtracting FileRva makes the rest TE-file offsets.
    if (S.FileOffset < I.FileRva) throw ImageError("section " + S.Name + " lies in the stripped headers");
    S.FileOffset -= I.FileRva;
    if (static_cast<UINT64>(S.FileOffset) + S.FileSize > File.size())
      throw ImageError("section " + S.Name + " runs past the end of the file");
    // Either the memory size or the raw size may be the larger one, so the section's end takes the
    // larger of the two.
    I.SizeOfImage = std::max(I.SizeOfImage, S.Rva + std::max(S.Size, S.FileSize));
    I.Sections.push_back(S);
  }
  if (I.EntryRva >= I.SizeOfImage) throw ImageError("entry point outside the image");
  // File is moved into the image only after every check has passed; until then Field reads the
  // parameter.
  I.File = std::move(File);
  return I;
}

Image ReadPeImage(Bytes File) {
  Image I;
  if (Field<UINT16>(File, dos_header::MAGIC) != DOS_SIGNATURE) throw ImageError("no DOS header");
  // The DOS header's offset of the PE header; each Field read below checks its own bounds against
  // the file.
  const size_t Pe = Field<UINT32>(File, dos_header::NEW_HEADER_OFFSET);
  if (Field<UINT32>(File, Pe + file_header::SIGNATURE) != PE_SIGNATURE) throw ImageError("no PE signature");
  I.Machine = Field<UINT16>(File, Pe + file_header::MACHINE);
  const UINT16 SectionCount = Field<UINT16>(File, Pe + file_header::NUMBER_OF_SECTIONS);
  const UINT16 OptionalSize = Field<UINT16>(File, Pe + file_header::SIZE_OF_OPTIONAL_HEADER);
  I.Characteristics = Field<UINT16>(File, Pe + file_header::CHARACTERISTICS);
  const size_t Optional = Pe + file_header::OPTIONAL_HEADER;
  const UINT16 Magic = Field<UINT16>(File, Optional + optional_header::MAGIC);
  if (Magic != PE32_MAGIC && Magic != PE32_PLUS_MAGIC) throw ImageError("optional header is neither PE32 nor PE32+");
  I.Pe32Plus = Magic == PE32_PLUS_MAGIC;
  I.EntryRva = Field<UINT32>(File, Optional + optional_header::ADDRESS_OF_ENTRY_POINT);
  I.BaseOfCode = Field<UINT32>(File, Optional + optional_header::BASE_OF_CODE);
  // PE32 keeps a 32-bit ImageBase at another offset, widened here so LinkBase always holds 64
  // bits.
  I.LinkBase = I.Pe32Plus ? Field<UINT64>(File, Optional + optional_header::IMAGE_BASE_PE32_PLUS)
                         : Field<UINT32>(File, Optional + optional_header::IMAGE_BASE_PE32);
  I.SectionAlignment = Field<UINT32>(File, Optional + optional_header::SECTION_ALIGNMENT);
  I.FileAlignment = Field<UINT32>(File, Optional + optional_header::FILE_ALIGNMENT);
  I.SizeOfImage = Field<UINT32>(File, Optional + optional_header::SIZE_OF_IMAGE);
  I.SizeOfHeaders = Field<UINT32>(File, Optional + optional_header::SIZE_OF_HEADERS);
  I.Checksum = Field<UINT32>(File, Optional + optional_header::CHECKSUM);
  I.Subsystem = Field<UINT16>(File, Optional + optional_header::SUBSYSTEM);
  I.DllCharacteristics = Field<UINT16>(File, Optional + optional_header::DLL_CHARACTERISTICS);
  const size_t Directories = Optional + (I.Pe32Plus ? optional_header::DATA_DIRECTORIES_PE32_PLUS
                                                     : optional_header::DATA_DIRECTORIES_PE32);
  const UINT32 DirectoryCount =
      Field<UINT32>(File, Optional + (I.Pe32Plus ? optional_header::NUMBER_OF_RVA_AND_SIZES_PE32_PLUS
                                                 : optional_header::NUMBER_OF_RVA_AND_SIZES_PE32));
  // Capped so a large NumberOfRvaAndSizes cannot read past the directory table; Directory() gives
  // an empty entry for any index beyond what was read.
  for (size_t K = 0; K < std::min<size_t>(DirectoryCount, optional_header::MOST_DATA_DIRECTORIES); ++K)
    I.Directories.push_back(ReadDirectory(File, Directories + optional_header::DATA_DIRECTORY_SIZE * K));
  I.RelocationRva = I.Directory(BASE_RELOCATION_DIRECTORY).Rva;
  I.RelocationSize = I.Directory(BASE_RELOCATION_DIRECTORY).Size;
  if (I.SizeOfHeaders > I.SizeOfImage || I.EntryRva >= I.SizeOfImage)
    throw ImageError("entry point or headers outside the image");

  // The section table follows the optional header by its declared size, not by a fixed size, and
  // everything before it is what a TE conversion strips.
  I.SectionTable = Optional + OptionalSize;
  if (I.SectionTable + SECTION_HEADER_SIZE * SectionCount > File.size())
    throw ImageError("section table runs past the end of the file");
  for (UINT16 K = 0; K < SectionCount; ++K) {
    const Section S = ReadSectionHeader(File, I.SectionTable + SECTION_HEADER_SIZE * K);
    // The 64-bit sums keep RVA plus size from wrapping round and passing the check.
    if (static_cast<UINT64>(S.Rva) + S.Size > I.SizeOfImage || static_cast<UINT64>(S.Rva) + S.FileSize > I.SizeOfImage)
      throw ImageError("section " + S.Name + " runs past the end of the image");
    if (static_cast<UINT64>(S.FileOffset) + S.FileSize > File.size())
      throw ImageError("section " + S.Name + " runs past the end of the file");
    I.Sections.push_back(S);
  }
  I.File = std::move(File);
  return I;
}

// The file offset of a PE image's CheckSum field (the same place in PE32
// and PE32+ optional headers).
size_t ChecksumOffset(const Bytes& File) {
  // ReadU16 gives 0 for a file too short to hold it, so such a file is reported as having no DOS
  // header.
  if (ReadU16(File, dos_header::MAGIC) != DOS_SIGNATURE) throw ImageError("no DOS header");
  const size_t Pe = Field<UINT32>(File, dos_header::NEW_HEADER_OFFSET);
  if (Field<UINT32>(File, Pe + file_header::SIGNATURE) != PE_SIGNATURE) throw ImageError("no PE signature");
  const size_t At = Pe + file_header::OPTIONAL_HEADER + optional_header::CHECKSUM;
  // The value is discarded; the read only throws when the four bytes do not lie within the file.
  Field<UINT32>(File, At);  // the field lies in the file
  return At;
}

std::string HexText(UINT64 Value) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string Text;
  // The do-while writes at least one digit, so 0 gives "0x0"; digits are lowercase with no
  // padding, as in 0x3000.
  do {
    Text.insert(Text.begin(), DIGITS[Value & 0xF]);
    Value >>= 4;
  } while (Value != 0);
  return "0x" + Text;
}

std::string RightsText(UINT32 Characteristics) {
  std::string Text;
  if ((Characteristics & SECTION_READ) != 0) Text += 'R';
  if ((Characteristics & SECTION_WRITE) != 0) Text += 'W';
  if ((Characteristics & SECTION_EXECUTE) != 0) Text += 'X';
  return Text.empty() ? "no access" : Text;
}

// Calls Visit(Rva, Type, Offset) for every entry of the relocation blocks in
// Blocks[0, Size), Offset being the entry's offset in Blocks.
template <typename Visitor>
void WalkRelocationBlocks(const UINT8* Blocks, size_t Size, Visitor&& Visit) {
  size_t Offset = 0;
  // Each block is an 8-byte header (page RVA, block size) followed by 16-bit entries; a remainder
  // shorter than a header at the end is ignored.
  while (Offset + 8 <= Size) {
    const UINT32 Page = static_cast<UINT32>(Little(Blocks + Offset + relocation_block::PAGE_RVA, 4));
    const UINT32 BlockSize = static_cast<UINT32>(Little(Blocks + Offset + relocation_block::BLOCK_SIZE, 4));
    // A block at least as large as its header always advances Offset, so the loop ends; a size
    // within what is left keeps every entry inside Blocks, and the size must be even.
    if (BlockSize < relocation_block::ENTRIES || BlockSize > Size - Offset || BlockSize % 2 != 0)
      throw ImageError("malformed base relocation block");
    for (size_t E = Offset + relocation_block::ENTRIES; E < Offset + BlockSize; E += 2) {
      const UINT16 Entry = static_cast<UINT16>(Little(Blocks + E, 2));
      // The low 12 bits are the offset within the page and the high 4 the type: entry 0xA123 in
      // the block for page 0x2000 gives RVA 0x2123, type 10 (DIR64).
      Visit(static_cast<UINT64>(Page) + (Entry & 0x0FFF), static_cast<UINT16>(Entry >> 12), E);
    }
    Offset += BlockSize;
  }
}

}  // namespace

Section ReadSectionHeader(const Bytes& File, size_t At) {
  Section S;
  // The name ends at the first NUL or after eight bytes; Field checks each byte, so the indexing
  // on the next line stays within the file.
  for (size_t C = 0; C < section_header::NAME_SIZE && Field<UINT8>(File, At + section_header::NAME + C) != 0; ++C)
    S.Name += static_cast<char>(File[At + section_header::NAME + C]);
  S.Size = Field<UINT32>(File, At + section_header::VIRTUAL_SIZE);
  S.Rva = Field<UINT32>(File, At + section_header::VIRTUAL_ADDRESS);
  S.FileSize = Field<UINT32>(File, At + section_header::SIZE_OF_RAW_DATA);
  S.FileOffset = Field<UINT32>(File, At + section_header::POINTER_TO_RAW_DATA);
  S.RelocationsOffset = Field<UINT32>(File, At + section_header::POINTER_TO_RELOCATIONS);
  S.RelocationCount = Field<UINT16>(File, At + section_header::NUMBER_OF_RELOCATIONS);
  S.Characteristics = Field<UINT32>(File, At + section_header::CHARACTERISTICS);
  S.Execute = (S.Characteristics & SECTION_EXECUTE) != 0;
  S.Write = (S.Characteristics & SECTION_WRITE) != 0;
  return S;
}

DataDirectory Image::Directory(size_t Index) const {
  return Index < Directories.size() ? Directories[Index] : DataDirectory{};
}

bool Image::FileIsImage() const {
  for (const Section& S : Sections)
    if (S.FileSize != 0 && S.FileOffset + FileRva != S.Rva) return false;
  // The file must also reach at least as far as the headers.
  return FileRva + File.size() >= SizeOfHeaders;
}

const Section* Image::SectionAt(UINT32 Rva) const {
  for (const Section& S : Sections)
    if (Rva >= S.Rva && Rva - S.Rva < S.Size) return &S;
  return nullptr;
}

size_t Image::FileOffsetOf(UINT32 Rva, UINT32 Size) const {
  const UINT64 End = static_cast<UINT64>(Rva) + Size;
  for (const Section& S : Sections)
    if (Rva >= S.Rva && End <= static_cast<UINT64>(S.Rva) + S.FileSize) return S.FileOffset + (Rva - S.Rva);
  // Header bytes map to Rva - FileRva: in a TE image with FileRva 0x150, RVA 0x160 lies at file
  // offset 0x10.
  if (Rva >= FileRva && End <= SizeOfHeaders && End - FileRva <= File.size()) return Rva - FileRva;
  throw ImageError("RVA " + std::to_string(Rva) + " is not in the file");
}

UINT32 ComputeChecksum(const Bytes& File) {
  const size_t Field = ChecksumOffset(File);
  UINT64 Sum = 0;
  // The sum runs over 16-bit little-endian words, skipping the four bytes of the CheckSum field as
  // if they were zero.
  for (size_t At = 0; At < File.size(); At += 2) {
    if (At >= Field && At < Field + 4) continue;
    Sum += File[At] | (At + 1 < File.size() ? File[At + 1] << 8 : 0);
    // Folding after each word keeps Sum within 17 bits: 0xFFFF plus 0x0002 gives 0x10001, which
    // folds to 0x0002.
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  Sum = (Sum & 0xFFFF) + (Sum >> 16);
  // Example: a 1024-byte file whose folded sum is 0x1234 has checksum 0x1234 + 0x400 = 0x1634.
  return static_cast<UINT32>((Sum & 0xFFFF) + File.size());
}

// Because the field itself counts as zero, the existing value in it does not change the result,
// and writing the checksum twice gives the same bytes.
void WriteChecksum(Bytes& File) { WriteU32(File, ChecksumOffset(File), ComputeChecksum(File)); }

ProtectionProblems CheckProtection(const Image& Image) {
  ProtectionProblems Found;
  // Every page's occupants by name, with their rights.
  std::map<UINT32, std::map<std::string, UINT32>> Pages;
  // Records Name's rights on every page the range touches: RVA 0x1800 with size 0x1000 occupies
  // pages 1 and 2; a range of zero size occupies none.
  auto Occupy = [&](const std::string& Name, UINT32 Rva, UINT32 Size, UINT32 Rights) {
    if (Size == 0) return;
    const UINT64 Last = (static_cast<UINT64>(Rva) + Size - 1) / PAGE_SIZE;
    for (UINT64 Page = Rva / PAGE_SIZE; Page <= Last; ++Page) Pages[static_cast<UINT32>(Page)][Name] = Rights;
  };
  // The headers are a read-only occupant from RVA 0, so a section sharing their first pages with
  // other rights is reported.
  Occupy("the headers", 0, Image.SizeOfHeaders, SECTION_READ);
  constexpr UINT32 RIGHTS = SECTION_READ | SECTION_WRITE | SECTION_EXECUTE;
  for (const Section& S : Image.Sections) {
    if (S.Write && S.Execute)
      Found.WritableAndExecutable.push_back("section " + S.Name + " is writable and executable");
    Occupy(S.Name, S.Rva, std::max(S.Size, S.FileSize), S.Characteristics & RIGHTS);
  }
  for (const auto& [Page, Occupants] : Pages) {
    std::set<UINT32> Rights;
    std::string Names;
    for (const auto& [Name, R] : Occupants) {
      Rights.insert(R);
      Names += (Names.empty() ? "" : ", ") + Name + " (" + RightsText(R) + ")";
    }
    // Occupants with the same rights may share a page; only a page with two or more distinct sets
    // of rights is reported.
    if (Rights.size() > 1)
      Found.SharedPages.push_back("the page at " + HexText(static_cast<UINT64>(Page) * PAGE_SIZE) + " holds " + Names);
  }
  return Found;
}

std::vector<std::string> FalseClaims(const Image& Image) {
  std::vector<std::string> Claims;
  if ((Image.DllCharacteristics & DLL_NX_COMPAT) != 0) {
    const ProtectionProblems P = CheckProtection(Image);
    if (!P.WritableAndExecutable.empty() || !P.SharedPages.empty())
      Claims.push_back("NX_COMPAT is set, but the image cannot be mapped write xor execute");
  }
  if ((Image.DllCharacteristics & DLL_DYNAMIC_BASE) != 0 && Image.RelocationSize == 0)
    Claims.push_back("DYNAMIC_BASE is set, but the image has no base relocations");
  if ((Image.DllCharacteristics & DLL_HIGH_ENTROPY_VA) != 0) {
    // Narrow starts true for a PE32 image or one without LARGE_ADDRESS_AWARE; any relocation
    // besides ABSOLUTE padding and DIR64 also makes it narrow. ReadRelocations throws for a
    // malformed directory.
    bool Narrow = !Image.Pe32Plus || (Image.Characteristics & FILE_LARGE_ADDRESS_AWARE) == 0;
    for (const Relocation& R : ReadRelocations(Image))
      Narrow = Narrow || (R.Type != REL_BASED_ABSOLUTE && R.Type != REL_BASED_DIR64);
    if (Narrow)
      Claims.push_back(
          "HIGH_ENTROPY_VA is set, but the image is not a large-address-aware PE32+ image with 64-bit relocations "
          "only");
  }
  return Claims;
}

std::string SymbolFileName(const Image& Image) {
  constexpr UINT32 RSDS = 0x53445352;  // "RSDS"
  constexpr UINT32 ENTRY_SIZE = debug_entry::SIZE;
  const DataDirectory Debug = Image.Directory(DEBUG_DIRECTORY);
  // The directory is read as whole entries of debug_entry::SIZE bytes, and any shorter remainder
  // is ignored; FileOffsetOf throws when an entry is not in the file.
  for (UINT32 Entry = 0; Entry + ENTRY_SIZE <= Debug.Size; Entry += ENTRY_SIZE) {
    const size_t At = Image.FileOffsetOf(Debug.Rva + Entry, ENTRY_SIZE);
    const UINT32 Type = ReadU32(Image.File, At + debug_entry::TYPE);
    const UINT32 Size = ReadU32(Image.File, At + debug_entry::SIZE_OF_DATA);
    const UINT32 Rva = ReadU32(Image.File, At + debug_entry::ADDRESS_OF_RAW_DATA);
    // A record no longer than the name's offset holds no name bytes and is skipped.
    if (Type != DEBUG_TYPE_CODEVIEW || Size <= codeview_record::FILE_NAME) continue;
    const size_t Record = Image.FileOffsetOf(Rva, Size);
    if (ReadU32(Image.File, Record + codeview_record::SIGNATURE) != RSDS) continue;
    std::string Name;
    // The name ends at its NUL or at the record's end, and the first CodeView entry whose record
    // carries the RSDS signature gives the result.
    for (size_t K = Record + codeview_record::FILE_NAME; K < Record + Size && Image.File[K] != 0; ++K)
      Name += static_cast<char>(Image.File[K]);
    return Name;
  }
  return "";
}

Image ReadImage(Bytes File) {
  // ReadU16 gives 0 for a file too short to hold a signature, so such a file falls through to the
  // PE reader, which reports it.
  if (ReadU16(File, te_header::SIGNATURE) == TE_SIGNATURE) return ReadTeImage(std::move(File));
  return ReadPeImage(std::move(File));
}

std::vector<Relocation> ReadRelocations(const Image& Image) {
  std::vector<Relocation> Entries;
  // Without a relocation directory the result is empty, and RelocationRva is not checked.
  if (Image.RelocationSize == 0) return Entries;
  // FileOffsetOf ensures the whole directory lies in the file, so the walk reads only bytes in the
  // file; adding At turns each entry's offset into a file offset.
  const size_t At = Image.FileOffsetOf(Image.RelocationRva, Image.RelocationSize);
  WalkRelocationBlocks(Image.File.data() + At, Image.RelocationSize, [&](UINT64 Rva, UINT16 Type, size_t Offset) {
    Entries.push_back({Rva, Type, At + Offset});
  });
  return Entries;
}

void ApplyRelocations(const Image& Image, UINT8* Window, UINT32 WindowRva, size_t WindowSize, UINT64 Delta) {
  const UINT64 Start = Image.RelocationRva;
  // Start is 64-bit, so Start - WindowRva + RelocationSize cannot wrap round and pass the check.
  if (Start < WindowRva || Start - WindowRva + Image.RelocationSize > WindowSize)
    throw ImageError("relocation directory outside the image");
  // The blocks are read as they are before any place is changed.
  const Bytes Blocks(Window + (Start - WindowRva), Window + (Start - WindowRva) + Image.RelocationSize);
  WalkRelocationBlocks(Blocks.data(), Blocks.size(), [&](UINT64 Rva, UINT16 Type, size_t) {
    // ABSOLUTE entries are padding and change no byte.
    if (Type == REL_BASED_ABSOLUTE) return;
    const size_t Width = Type == REL_BASED_HIGHLOW ? 4 : Type == REL_BASED_DIR64 ? 8 : 0;
    if (Width == 0) throw ImageError("unsupported base relocation type " + std::to_string(Type));
    // DIR64 is accepted only in a PE32+ image and HIGHLOW only in a PE32 image.
    if ((Type == REL_BASED_DIR64) != Image.Pe32Plus)
      throw ImageError("base relocation type " + std::to_string(Type) + " in an image of the other width");
    if (Rva < WindowRva || Rva - WindowRva + Width > WindowSize) throw ImageError("base relocation outside the image");
    UINT8* Place = Window + (Rva - WindowRva);
    // The sum is truncated to the place's width, so a negative delta works: HIGHLOW 0x00401000
    // with Delta 0xFFFFFFFFFFFF0000 becomes 0x003F1000.
    PutLittle(Place, Width, Little(Place, Width) + Delta);
  });
}

}  // namespace pe
