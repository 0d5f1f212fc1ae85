// The GUIDs the shipped images carry, against the values the board's
// platform firmware uses, typed here from the board's interface list rather
// than taken from our headers: a wrong byte in a header passes every test
// that uses the header on both sides, but not this one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/runner/image_runner.h"

namespace {

struct ImageGuid {
  const char* Name;
  const char* Image;
  EFI_GUID Guid;
  friend void PrintTo(const ImageGuid& Case, std::ostream* Out) { *Out << Case.Name; }
};

bool Contains(const std::vector<UINT8>& File, const EFI_GUID& Guid) {
  UINT8 Bytes[sizeof(EFI_GUID)];
  std::memcpy(Bytes, &Guid, sizeof Bytes);
  return std::search(File.begin(), File.end(), std::begin(Bytes), std::end(Bytes)) != File.end();
}

class ShippedImageGuid : public ::testing::TestWithParam<ImageGuid> {};

TEST_P(ShippedImageGuid, ImageCarriesTheGuidByteForByte) {
  const std::vector<UINT8> File = host::ImageRunner::ReadFile(GetParam().Image);

  EXPECT_TRUE(Contains(File, GetParam().Guid)) << GetParam().Name << " not found in " << GetParam().Image;
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, ShippedImageGuid,
    ::testing::Values(ImageGuid{"LineDisplayProtocol",
                                GRAPHIC_CONSOLE_IMAGE,
                                {0xE1E4A857, 0xC970, 0x4075, {0xA4, 0xDA, 0xE9, 0xC4, 0x1B, 0x69, 0xAD, 0xFC}}},
                      ImageGuid{"SetupVariable",
                                GRAPHIC_CONSOLE_IMAGE,
                                {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}}},
                      ImageGuid{"ConsoleFontFile",
                                GRAPHIC_CONSOLE_IMAGE,
                                {0xDAC2B117, 0xB5FB, 0x4964, {0xA3, 0x12, 0x0D, 0xCC, 0x77, 0x06, 0x1B, 0x9B}}},
                      ImageGuid{"FontSectionSubtype",
                                GRAPHIC_CONSOLE_IMAGE,
                                {0xA7FE7491, 0x2C54, 0x4F72, {0xB8, 0x0E, 0x76, 0x49, 0xA8, 0x21, 0x01, 0x93}}},
                      ImageGuid{"BoardDxeHooksProtocol",
                                BOARD_HOOKS_DXE_IMAGE,
                                {0x6B588D7C, 0xC72E, 0x4A78, {0x88, 0x58, 0x77, 0xE1, 0xDA, 0x8F, 0xC7, 0xF7}}},
                      ImageGuid{"PcdProtocol",
                                BOARD_HOOKS_DXE_IMAGE,
                                {0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}}},
                      ImageGuid{"ReadyToBootGroup",
                                BOARD_HOOKS_DXE_IMAGE,
                                {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}}},
                      ImageGuid{"CpuRegisterAccessProtocol",
                                BOARD_HOOKS_DXE_IMAGE,
                                {0x0067835F, 0x9A50, 0x433A, {0x8C, 0xBB, 0x85, 0x20, 0x78, 0x19, 0x78, 0x14}}},
                      ImageGuid{"BoardPeiHooksPpi",
                                BOARD_HOOKS_PEI_IMAGE,
                                {0xA0E5A45F, 0x5374, 0x46B3, {0xB5, 0x1E, 0xD3, 0x10, 0xB2, 0xC4, 0x8A, 0xAE}}},
                      ImageGuid{"Smbus2Ppi",
                                BOARD_HOOKS_PEI_IMAGE,
                                {0x9CA93627, 0xB65B, 0x4324, {0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43}}},
                      ImageGuid{"PcdPpi",
                                BOARD_HOOKS_PEI_IMAGE,
                                {0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
