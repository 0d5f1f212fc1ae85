// The PE-to-TE conversion and the rebasing of a TE image.
#include "tools/te_image.h"

namespace firmware_package {

std::string ConvertPeToTe(const Bytes& Pe, Bytes* Te) {
  pe::Image Image;
  try {
    Image = pe::ReadImage(Pe);
  } catch (const pe::ImageError& Error) {
    return Error.what();
  }
  if (Image.Te) return "already a TE image";
  for (size_t Index : {pe::EXPORT_DIRECTORY, pe::IMPORT_DIRECTORY, pe::RESOURCE_DIRECTORY})
    if (Image.Directory(Index).Size != 0) return "the image has a directory a TE header cannot describe";
  if (Image.Sections.size() > 0xFF) return "more sections than a TE header can count";
  if (Image.SectionTable > 0xFFFF || Image.SectionTable < TE_HEADER_SIZE) return "headers of a size TE cannot strip";
  const pe::DataDirectory Debug = Image.Directory(pe::DEBUG_DIRECTORY);
  Bytes Out(TE_HEADER_SIZE);
  WriteU16(Out, 0, TE_SIGNATURE);
  WriteU16(Out, 2, Image.Machine);
  Out[4] = static_cast<uint8_t>(Image.Sections.size());
  Out[5] = static_cast<uint8_t>(Image.Subsystem);
  WriteU16(Out, 6, static_cast<uint16_t>(Image.SectionTable));
  WriteU32(Out, 8, Image.EntryRva);
  WriteU32(Out, 12, Image.BaseOfCode);
  WriteU64(Out, 16, Image.LinkBase);
  WriteU32(Out, 24, Image.RelocationRva);
  WriteU32(Out, 28, Image.RelocationSize);
  WriteU32(Out, 32, Debug.Rva);
  WriteU32(Out, 36, Debug.Size);
  Out.insert(Out.end(), Pe.begin() + static_cast<std::ptrdiff_t>(Image.SectionTable), Pe.end());
  *Te = std::move(Out);
  return "";
}

std::string RebaseTeImage(Bytes& Te, uint64_t HeaderAddress) {
  pe::Image Image;
  try {
    Image = pe::ReadImage(Te);
  } catch (const pe::ImageError& Error) {
    return Error.what();
  }
  if (!Image.Te) return "no TE header";
  // The TE header stands at the image's FileRva.
  const uint64_t NewBase = HeaderAddress - Image.FileRva;
  Bytes Placed = Te;
  try {
    pe::ApplyRelocations(Image, Placed.data(), Image.FileRva, Placed.size(), NewBase - Image.LinkBase);
  } catch (const pe::ImageError& Error) {
    return Error.what();
  }
  WriteU64(Placed, 16, NewBase);
  Te = std::move(Placed);
  return "";
}

}  // namespace firmware_package
