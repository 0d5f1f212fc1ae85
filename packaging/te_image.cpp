// The PE-to-TE conversion and the rebasing of a TE image.
#include "packaging/te_image.h"

namespace firmware_package {

Bytes ConvertPeToTe(const Bytes& Pe) {
  const pe::Image Image = pe::ReadImage(Pe);
  if (Image.Te) throw PackageError("already a TE image");
  // A TE header keeps only the base relocation and debug directories, so an image using any of
  // these three would lose it in conversion.
  for (size_t Index : {pe::EXPORT_DIRECTORY, pe::IMPORT_DIRECTORY, pe::RESOURCE_DIRECTORY})
    if (Image.Directory(Index).Size != 0) throw PackageError("the image has a directory a TE header cannot describe");
  if (Image.Sections.size() > 0xFF) throw PackageError("more sections than a TE header can count");
  // The stripped size is a 16-bit field, and a section table below 40 bytes would give a stripped
  // size that the TE reader rejects as smaller than its header.
  if (Image.SectionTable > 0xFFFF || Image.SectionTable < TE_HEADER_SIZE) throw PackageError("headers of a size TE cannot strip");
  const pe::DataDirectory Debug = Image.Directory(pe::DEBUG_DIRECTORY);
  Bytes Out(TE_HEADER_SIZE);
  WriteU16(Out, pe::te_header::SIGNATURE, TE_SIGNATURE);
  WriteU16(Out, pe::te_header::MACHINE, Image.Machine);
  Out[pe::te_header::NUMBER_OF_SECTIONS] = static_cast<uint8_t>(Image.Sections.size());
  Out[pe::te_header::SUBSYSTEM] = static_cast<uint8_t>(Image.Subsystem);
  // Everything before the section table is stripped, and the TE header fills the last 40 bytes of
  // that span, so a PE offset X becomes X - StrippedSize + 40 in the TE file.
  WriteU16(Out, pe::te_header::STRIPPED_SIZE, static_cast<uint16_t>(Image.SectionTable));
  WriteU32(Out, pe::te_header::ADDRESS_OF_ENTRY_POINT, Image.EntryRva);
  WriteU32(Out, pe::te_header::BASE_OF_CODE, Image.BaseOfCode);
  WriteU64(Out, pe::te_header::IMAGE_BASE, Image.LinkBase);
  WriteU32(Out, pe::te_header::BASE_RELOCATION_DIRECTORY, Image.RelocationRva);
  WriteU32(Out, pe::te_header::BASE_RELOCATION_DIRECTORY + 4, Image.RelocationSize);
  WriteU32(Out, pe::te_header::DEBUG_DIRECTORY, Debug.Rva);
  WriteU32(Out, pe::te_header::DEBUG_DIRECTORY + 4, Debug.Size);
  Out.insert(Out.end(), Pe.begin() + static_cast<std::ptrdiff_t>(Image.SectionTable), Pe.end());
  return Out;
}

void RebaseTeImage(Bytes& Te, uint64_t HeaderAddress) {
  const pe::Image Image = pe::ReadImage(Te);
  if (!Image.Te) throw PackageError("no TE header");
  // The TE header stands at the image's FileRva.
  const uint64_t NewBase = HeaderAddress - Image.FileRva;
  // Working on a copy leaves Te as it was if ApplyRelocations throws partway through.
  Bytes Placed = Te;
  // The TE file is the window from RVA FileRva on; when NewBase is below LinkBase the delta wraps
  // modulo 2^64, and each place keeps only its own width of the sum.
  pe::ApplyRelocations(Image, Placed.data(), Image.FileRva, Placed.size(), NewBase - Image.LinkBase);
  WriteU64(Placed, pe::te_header::IMAGE_BASE, NewBase);
  Te = std::move(Placed);
}

}  // namespace firmware_package
