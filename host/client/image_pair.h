// Two x64 images on one emulated CPU: a driver (the console) and the
// application it serves (a boot manager), laid out side by side as one
// image the image runner loads whole. Each keeps its own headers, sections
// and section rights and is relocated for the address it ends up at, so
// both run exactly as a firmware that loaded them one after the other would
// run them; the runner sees one image whose entry point is the first's.
#pragma once

#include <vector>

#include "firmware/base_types.h"

namespace host {

struct ImagePair {
  std::vector<UINT8> File;  // the composite image: load it (Rebased) at Base
  UINT64 Base;
  UINT64 FirstBase;  // where each image's headers start
  UINT64 FirstEntry;
  UINT64 FirstSize;
  UINT64 SecondBase;
  UINT64 SecondEntry;
  UINT64 SecondSize;
};

// Throws ImageLoadError for an image that is not PE32+ x86-64 or cannot be relocated.
ImagePair PairImages(const std::vector<UINT8>& First, const std::vector<UINT8>& Second, UINT64 Base);

}  // namespace host
