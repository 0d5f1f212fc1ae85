// A shipped image with its patchable PCD values set as a platform build's
// patch step sets them: each value written at the offset the module's
// binary descriptor (build/package/<module>.inf) gives under [PatchPcd], in
// the image file the descriptor lists. For a module shipped as a TE image
// that offset is the TE file's; the copy of the PE image beside it gets the
// same bytes at the PE file's offset (the TE header's stripped size less its
// own 40 bytes further on), and the copy of the package's volume gets them
// in the TE image it holds, so every image mode runs the patched module.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/base_types.h"

namespace patched_image {

namespace fs = std::filesystem;

struct PatchPcdEntry {
  std::string TokenSpace;
  std::string Name;
  UINT64 Value;
  UINT64 Offset;
};

inline std::string ReadBytes(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path.string());
  return std::string((std::istreambuf_iterator<char>(In)), {});
}

inline void WriteBytes(const fs::path& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!Out) throw std::runtime_error("cannot write " + Path.string());
}

// The entries of a descriptor's [PatchPcd] or [PatchPcd.<arch>] sections:
//   <TokenSpaceGuidCName>.<PcdName>|<Value>|<Offset>
// Any other line in those sections is an error, as it would be to a build.
inline std::vector<PatchPcdEntry> PatchPcdEntries(const std::string& Inf) {
  static const std::regex Section("^\\[PatchPcd(\\.[A-Za-z0-9]+)?\\]$");
  static const std::regex Entry("^(g\\w+)\\.(\\w+)\\|(0x[0-9A-Fa-f]+|[0-9]+)\\|(0x[0-9A-Fa-f]+)$");
  std::vector<PatchPcdEntry> Found;
  std::istringstream In(Inf);
  bool Inside = false;
  for (std::string Line; std::getline(In, Line);) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Line = Line.substr(0, Line.find('#'));
    Line.erase(0, Line.find_first_not_of(" \t"));
    Line.erase(Line.find_last_not_of(" \t") + 1);
    if (Line.empty()) continue;
    if (Line.front() == '[') {
      Inside = std::regex_match(Line, Section);
      continue;
    }
    if (!Inside) continue;
    std::smatch M;
    if (!std::regex_match(Line, M, Entry)) throw std::runtime_error("unreadable [PatchPcd] entry: " + Line);
    Found.push_back({M[1], M[2], std::stoull(M[3], nullptr, 0), std::stoull(M[4], nullptr, 16)});
  }
  return Found;
}

inline void PutU32(std::string& Bytes, UINT64 Offset, UINT32 Value) {
  if (Offset + 4 > Bytes.size()) throw std::runtime_error("a [PatchPcd] offset lies past the image file");
  for (int K = 0; K < 4; ++K) Bytes[Offset + K] = static_cast<char>(Value >> (8 * K));
}

// A copy of the shipped image ImagePath (build/<module>.efi) in a folder of
// its own, the values of Values (PCD name to value) written where the
// descriptor says; with a TE image, package/modules.txt and a patched
// package/BoardFirmware.fv beside it. The folder goes with the object.
class PatchedImage {
 public:
  PatchedImage(const std::string& ImagePath, const std::map<std::string, UINT32>& Values) {
    static int Count = 0;
    const fs::path Shipped(ImagePath);
    const std::string Module = Shipped.stem().string();
    const fs::path Package = Shipped.parent_path() / "package";
    Folder_ = fs::temp_directory_path() /
              ("patched-" + Module + "-" + std::to_string(::getpid()) + "-" + std::to_string(Count++));
    fs::remove_all(Folder_);
    fs::create_directories(Folder_ / "package");
    Path_ = (Folder_ / Shipped.filename()).string();

    const std::string Inf = ReadBytes(Package / (Module + ".inf"));
    const bool Te = Inf.find("  TE|" + Module + ".te|*") != std::string::npos;
    std::string Pe = ReadBytes(Shipped);
    std::string TeImage, Volume;
    size_t TeAt = 0;
    UINT64 PeShift = 0;
    if (Te) {
      TeImage = ReadBytes(Package / (Module + ".te"));
      const UINT32 Stripped = pe::ReadU16(pe::Bytes(TeImage.begin(), TeImage.end()), pe::te_header::STRIPPED_SIZE);
      PeShift = Stripped - pe::TE_HEADER_SIZE;
      Volume = ReadBytes(Package / "BoardFirmware.fv");
      TeAt = static_cast<size_t>(std::search(Volume.begin(), Volume.end(), TeImage.begin(), TeImage.end()) -
                                 Volume.begin());
      if (TeAt == Volume.size()) throw std::runtime_error(Module + ".te is not in BoardFirmware.fv");
    }
    size_t Patched = 0;
    for (const PatchPcdEntry& E : PatchPcdEntries(Inf)) {
      const auto It = Values.find(E.Name);
      if (It == Values.end()) continue;
      ++Patched;
      PutU32(Pe, E.Offset + PeShift, It->second);
      if (Te) PutU32(Volume, TeAt + E.Offset, It->second);
    }
    if (Patched != Values.size()) throw std::runtime_error(Module + ".inf does not list every PCD to patch");
    WriteBytes(Path_, Pe);
    if (fs::exists(Shipped.parent_path() / (Module + ".pdb")))
      fs::copy_file(Shipped.parent_path() / (Module + ".pdb"), Folder_ / (Module + ".pdb"));
    if (Te) {
      FixFileChecksum(Volume, ReadBytes(Package / (Module + ".te")), TeAt);
      WriteBytes(Folder_ / "package" / "BoardFirmware.fv", Volume);
      fs::copy_file(Package / "modules.txt", Folder_ / "package" / "modules.txt");
    }
  }
  ~PatchedImage() {
    std::error_code Ignored;
    fs::remove_all(Folder_, Ignored);
  }
  PatchedImage(const PatchedImage&) = delete;
  PatchedImage& operator=(const PatchedImage&) = delete;

  const std::string& Path() const { return Path_; }

 private:
  // The firmware file around the TE image keeps a checksum of its data
  // (byte 17 of its header): it moves by what the patch added to the bytes.
  // The file is the last one whose header starts before the image.
  static void FixFileChecksum(std::string& Volume, const std::string& Original, size_t TeAt) {
    int Added = 0;
    for (size_t K = 0; K < Original.size(); ++K)
      Added += static_cast<UINT8>(Volume[TeAt + K]) - static_cast<UINT8>(Original[K]);
    // The volume header's length (offset 48), then 8-aligned files: header
    // byte 19 the attributes, bytes 20..22 the size.
    const auto* Bytes = reinterpret_cast<const UINT8*>(Volume.data());
    size_t At = pe::Little(Bytes + 48, 2);
    size_t File = 0;
    while (At + 24 <= TeAt) {
      File = At;
      const size_t Size = pe::Little(Bytes + At + 20, 3);
      if (Size < 24) throw std::runtime_error("BoardFirmware.fv: a file without a size");
      At = (At + Size + 7) & ~size_t(7);
    }
    if (static_cast<UINT8>(Volume[File + 19]) & 0x40)  // FFS_ATTRIB_CHECKSUM
      Volume[File + 17] = static_cast<char>(static_cast<UINT8>(Volume[File + 17]) - Added);
  }

  fs::path Folder_;
  std::string Path_;
};

}  // namespace patched_image
