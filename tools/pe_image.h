// Reading PE32/PE32+ headers and turning an image into a TE image.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace firmware_package {

using Bytes = std::vector<uint8_t>;

uint16_t ReadU16(const Bytes& B, size_t At);
uint32_t ReadU32(const Bytes& B, size_t At);
uint64_t ReadU64(const Bytes& B, size_t At);
void WriteU16(Bytes& B, size_t At, uint16_t Value);
void WriteU32(Bytes& B, size_t At, uint32_t Value);
void WriteU64(Bytes& B, size_t At, uint64_t Value);

inline constexpr uint16_t TE_SIGNATURE = 0x5A56;  // "VZ"
inline constexpr size_t TE_HEADER_SIZE = 40;

// What the TE conversion and the firmware file builder need from a PE image.
struct PeLayout {
  uint16_t Machine = 0;
  uint16_t SectionCount = 0;
  uint8_t Subsystem = 0;
  uint32_t EntryPoint = 0;
  uint32_t BaseOfCode = 0;
  uint64_t ImageBase = 0;
  uint32_t SectionAlignment = 0;
  size_t SectionTable = 0;  // file offset of the section table: what TE strips
  uint32_t RelocationRva = 0, RelocationSize = 0;
  uint32_t DebugRva = 0, DebugSize = 0;
};

// Returns an empty string and fills Layout, or says what is wrong.
std::string ReadPeLayout(const Bytes& Pe, PeLayout* Layout);

// The TE image of Pe: the TE header in place of the DOS, PE and optional
// headers, then the section table and everything after it unchanged, so
// every RVA of the image keeps its meaning and the relocations still apply.
std::string ConvertPeToTe(const Bytes& Pe, Bytes* Te);

// Rebases a TE image so that it runs with its TE header at HeaderAddress, as
// a volume tool does for a module that executes in place: every base
// relocation is applied and the header's ImageBase records the new base.
std::string RebaseTeImage(Bytes& Te, uint64_t HeaderAddress);

}  // namespace firmware_package
