// Two x64 images as one composite image (see image_pair.h).
#include "host/client/image_pair.h"

#include <cstring>
#include <string>

#include "host/runner/image_loader.h"

namespace host {

namespace {

constexpr UINT32 PAGE = 0x1000;
constexpr UINT32 PE = 0x40;                    // the PE signature, after a bare DOS header
constexpr UINT32 OPTIONAL = PE + 4 + 20;      // the PE32+ optional header
constexpr UINT32 OPTIONAL_SIZE = 112 + 16 * 8;  // with all sixteen data directories
constexpr UINT32 SECTION_TABLE = OPTIONAL + OPTIONAL_SIZE;

UINT32 AlignUp(UINT64 Value) { return static_cast<UINT32>((Value + PAGE - 1) & ~UINT64{PAGE - 1}); }

template <typename T>
void Put(std::vector<UINT8>& File, size_t Offset, T Value) {
  std::memcpy(File.data() + Offset, &Value, sizeof Value);
}

struct Part {
  pe::Image Image;
  UINT32 Rva;  // of its headers in the composite
};

pe::Image ParseX64(const std::vector<UINT8>& File, const char* Which) {
  pe::Image Image = ParsePeImage(File);
  if (Image.Machine != pe::MACHINE_X64)
    throw ImageLoadError(std::string("the ") + Which + " image is not an x86-64 image");
  return Image;
}

}  // namespace

ImagePair PairImages(const std::vector<UINT8>& First, const std::vector<UINT8>& Second, UINT64 Base) {
  Part Parts[2] = {{ParseX64(First, "first"), PAGE}, {ParseX64(Second, "second"), 0}};
  Parts[1].Rva = AlignUp(Parts[0].Rva + UINT64{Parts[0].Image.SizeOfImage}) + PAGE;  // a guard page between
  const UINT32 Size = AlignUp(Parts[1].Rva + UINT64{Parts[1].Image.SizeOfImage});

  // The composite's sections: each part's headers (read-only), then its own sections.
  struct Section {
    std::string Name;
    UINT32 Rva;
    UINT32 Size;
    UINT32 Characteristics;
  };
  std::vector<Section> Sections;
  for (const Part& P : Parts) {
    Sections.push_back({"headers", P.Rva, P.Image.SizeOfHeaders, pe::SECTION_READ});
    for (const pe::Section& S : P.Image.Sections)
      Sections.push_back(
          {S.Name, P.Rva + S.Rva, S.Size,
           pe::SECTION_READ | (S.Execute ? pe::SECTION_EXECUTE : 0) | (S.Write ? pe::SECTION_WRITE : 0)});
  }
  if (SECTION_TABLE + 40 * Sections.size() > PAGE) throw ImageLoadError("too many sections to pair");

  // The file is the image: every section at a file offset equal to its address.
  std::vector<UINT8> File(Size, 0);
  for (const Part& P : Parts) LayOutImage(P.Image, File.data() + P.Rva, Base + P.Rva);

  Put<UINT16>(File, 0, 0x5A4D);
  Put<UINT32>(File, 0x3C, PE);
  Put<UINT32>(File, PE, 0x00004550);
  Put<UINT16>(File, PE + 4, pe::MACHINE_X64);
  Put<UINT16>(File, PE + 6, static_cast<UINT16>(Sections.size()));
  Put<UINT16>(File, PE + 20, static_cast<UINT16>(OPTIONAL_SIZE));
  Put<UINT16>(File, PE + 22, 0x0022);  // executable, large address aware
  Put<UINT16>(File, OPTIONAL, 0x20B);
  Put<UINT32>(File, OPTIONAL + 16, Parts[0].Rva + Parts[0].Image.EntryRva);
  Put<UINT64>(File, OPTIONAL + 24, Base);  // linked where it is loaded: nothing left to relocate
  Put<UINT32>(File, OPTIONAL + 32, PAGE);
  Put<UINT32>(File, OPTIONAL + 36, PAGE);
  Put<UINT32>(File, OPTIONAL + 56, Size);
  Put<UINT32>(File, OPTIONAL + 60, PAGE);
  Put<UINT16>(File, OPTIONAL + 68, pe::SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  Put<UINT32>(File, OPTIONAL + 108, 16);
  for (size_t K = 0; K < Sections.size(); ++K) {
    const size_t H = SECTION_TABLE + 40 * K;
    std::memcpy(File.data() + H, Sections[K].Name.c_str(), std::min<size_t>(8, Sections[K].Name.size()));
    Put<UINT32>(File, H + 8, Sections[K].Size);
    Put<UINT32>(File, H + 12, Sections[K].Rva);
    Put<UINT32>(File, H + 16, Sections[K].Size);
    Put<UINT32>(File, H + 20, Sections[K].Rva);
    Put<UINT32>(File, H + 36, Sections[K].Characteristics);
  }

  ImagePair Pair;
  Pair.File = std::move(File);
  Pair.Base = Base;
  Pair.FirstBase = Base + Parts[0].Rva;
  Pair.FirstEntry = Pair.FirstBase + Parts[0].Image.EntryRva;
  Pair.FirstSize = Parts[0].Image.SizeOfImage;
  Pair.SecondBase = Base + Parts[1].Rva;
  Pair.SecondEntry = Pair.SecondBase + Parts[1].Image.EntryRva;
  Pair.SecondSize = Parts[1].Image.SizeOfImage;
  return Pair;
}

}  // namespace host
