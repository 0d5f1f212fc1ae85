// Laying out a PE32/PE32+ or TE firmware image in memory as a firmware
// loader does: headers and sections at their addresses, the rest zero, base
// relocations applied for the address it is placed at. The image is read by
// the one image reader (pe_image/); used by the image runner and the image
// pair. No emulation here.
#pragma once

#include <vector>

#include "firmware/base_types.h"
#include "pe_image/pe_image.h"

namespace host {

// A malformed image, or one the loader refuses (a machine other than IA-32
// and x86-64, an unknown relocation type, a relocation outside the image, an
// image that cannot run in place): the reader's errors and the loader's are
// one kind.
using ImageLoadError = pe::ImageError;

// An image the runner can load: IA-32 PE32 or x86-64 PE32+, or a TE image of
// either (its LinkBase is then the base its header records).
pe::Image ParsePeImage(std::vector<UINT8> File);

// Lays the image out at Base into Memory (SizeOfImage bytes) and applies its
// base relocations for Base.
void LayOutImage(const pe::Image& Image, UINT8* Memory, UINT64 Base);

}  // namespace host
