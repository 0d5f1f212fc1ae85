// Layout and base relocation of an image for the image runner.
#include "host/runner/image_loader.h"

#include <algorithm>
#include <cstring>

namespace host {

pe::Image ParsePeImage(std::vector<UINT8> File) {
  pe::Image Image = pe::ReadImage(std::move(File));
  if (Image.Machine != pe::MACHINE_IA32 && Image.Machine != pe::MACHINE_X64)
    throw ImageLoadError("machine type is neither IA-32 nor x86-64");
  if (Image.Pe32Plus != (Image.Machine == pe::MACHINE_X64))
    throw ImageLoadError("optional header format does not match the machine type");
  return Image;
}

void LayOutImage(const pe::Image& Image, UINT8* Memory, UINT64 Base) {
  // The whole image is zeroed first, so gaps between sections and each section's part beyond its
  // file data read as zero.
  std::memset(Memory, 0, Image.SizeOfImage);
  std::memcpy(Memory + Image.FileRva, Image.File.data(),
              std::min<size_t>(Image.SizeOfHeaders - Image.FileRva, Image.File.size()));
  for (const pe::Section& S : Image.Sections)
    std::memcpy(Memory + S.Rva, Image.File.data() + S.FileOffset, std::min(S.FileSize, S.Size));

  // The subtraction wraps for a base below LinkBase, which works as a negative delta under modular
  // arithmetic.
  const UINT64 Delta = Base - Image.LinkBase;
  if (Delta == 0) return;
  // Only an image moved away from its link base needs a relocation table.
  if (Image.RelocationSize == 0) throw ImageLoadError("image has no base relocations and cannot be moved");
  pe::ApplyRelocations(Image, Memory, 0, Image.SizeOfImage, Delta);
}

}  // namespace host
