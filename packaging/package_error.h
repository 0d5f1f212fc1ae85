// How the packaging reports what it cannot read or make: a volume that does
// not check out, a file the firmware file system cannot describe, a link map
// without a symbol. It follows the image reader's convention (pe_image.h):
// the functions return what they made and throw an error naming what is
// wrong; the image reader's own ImageError passes through for an image it
// cannot read. Callers catch pe::FileFormatError for both.
#pragma once

#include "pe_image/pe_image.h"

namespace firmware_package {

class PackageError : public pe::FileFormatError {
 public:
  using pe::FileFormatError::FileFormatError;
};

}  // namespace firmware_package
