// Turning a PE image into a TE image, and rebasing a TE image for its place
// in flash, on the image reader (pe_image/).
#pragma once
#include <cstdint>
#include <string>

#include "packaging/package_error.h"
#include "pe_image/pe_image.h"

namespace firmware_package {

// The packaging reads and writes its files with the reader's byte helpers.
using pe::Bytes;
using pe::ReadU16;
using pe::ReadU32;
using pe::ReadLittle;
using pe::ReadU64;
using pe::TE_HEADER_SIZE;
using pe::TE_SIGNATURE;
using pe::WriteU16;
using pe::WriteU32;
using pe::WriteLittle;
using pe::WriteU64;

// The TE image of Pe: the TE header in place of the DOS, PE and optional
// headers, then the section table and everything after it unchanged, so
// every RVA of the image keeps its meaning and the relocations still apply.
Bytes ConvertPeToTe(const Bytes& Pe);

// Rebases a TE image so that it runs with its TE header at HeaderAddress, as
// a volume tool does for a module that executes in place: every base
// relocation is applied and the header's ImageBase records the new base.
// On an error Te is left as it was.
void RebaseTeImage(Bytes& Te, uint64_t HeaderAddress);

}  // namespace firmware_package
