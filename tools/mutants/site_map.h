// The site map the image coverage run writes (build/coverage/<image>.sites):
// for each instruction an image executed under the tests, the runs that
// executed it.
//
//   # <image file name> sha256 <hex sha256 of the image>
//   0x<rva> <run> <run> ...
//   0x<rva> =               the same runs as the line before
//
// A run is gtest:<program>:<mode>:<Suite.Name>, boot:<board file name> or
// fuzz:<target>:<seed file name>.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "firmware/base_types.h"

namespace mutants {

struct SiteMap {
  std::string Image;
  std::string Sha256;
  std::map<UINT32, std::vector<std::string>> Runs;  // by rva
};

// Throws std::runtime_error naming the line it cannot read.
SiteMap ReadSiteMap(const std::string& Path);

// The hex sha256 of a file (sha256sum's answer).
std::string Sha256Of(const std::string& Path);

}  // namespace mutants
