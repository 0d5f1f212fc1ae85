// The configuration routing model converts for real: block elements to
// OFFSET/WIDTH/VALUE strings and back, sizes asked for with
// EFI_BUFFER_TOO_SMALL, faults reported at the failing element.
#include "host/devices/hii_config_routing_model.h"

#include <gmock/gmock.h>

#include "host/testing/platform_test.h"

namespace host {
namespace {

// The routing header, which every request and response here starts with before its elements.
constexpr const CHAR16* HEADER = u"GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=7fff0400";

class ConfigRouting : public PlatformTest {
 protected:
  // Calls BlockToConfig and turns Progress into an index into Request, or SIZE_MAX when it is
  // null. It copies any result and frees it, after checking it is pool memory. The const_cast is
  // needed because the protocol takes a non-const EFI_STRING.
  EFI_STATUS ToConfig(const std::u16string& Request, const std::vector<UINT8>& Block, std::u16string* Config,
                      size_t* ProgressAt) {
    EFI_STRING Result = nullptr;
    EFI_STRING Progress = nullptr;
    auto* P = Routing.Protocol();
    const EFI_STATUS Status =
        P->BlockToConfig(P, const_cast<CHAR16*>(Request.c_str()), Block.data(), Block.size(), &Result, &Progress);
    *ProgressAt = Progress == nullptr ? SIZE_MAX : static_cast<size_t>(Progress - Request.c_str());
    if (Result != nullptr) {
      EXPECT_NE(platform.pool.Find(Result), nullptr) << "the result is pool memory for the caller to free";
      *Config = Result;
      platform.BootServices()->FreePool(Result);
    }
    return Status;
  }

  HiiConfigRouting Routing;
};

TEST_F(ConfigRouting, BlockToConfigAddsTheValueOfEveryElement) {
  const std::u16string Request = std::u16string(HEADER) + u"&OFFSET=1&WIDTH=2&OFFSET=a&WIDTH=1";
  std::vector<UINT8> Block(12);
  for (size_t I = 0; I < Block.size(); ++I) Block[I] = static_cast<UINT8>(0xA0 + I);
  std::u16string Config;
  size_t ProgressAt = 0;
  ASSERT_EQ(ToConfig(Request, Block, &Config, &ProgressAt), EFI_SUCCESS);
  // OFFSET and WIDTH are hex. Bytes 1 and 2 (0xA1, 0xA2) read little-endian print as a2a1, and
  // offset 0xa gives aa. On success, Progress points at the request's end.
  EXPECT_EQ(Config, std::u16string(HEADER) + u"&OFFSET=1&WIDTH=2&VALUE=a2a1&OFFSET=a&WIDTH=1&VALUE=aa");
  EXPECT_EQ(ProgressAt, Request.size());
  ASSERT_EQ(Routing.BlockToConfigCalls().size(), 1u);
  EXPECT_EQ(Routing.BlockToConfigCalls()[0].Request, Request);
  EXPECT_EQ(Routing.BlockToConfigCalls()[0].Block, Block);
}

TEST_F(ConfigRouting, BlockToConfigRefusesBadRequestsAtTheFailingElement) {
  const std::u16string Header = HEADER;
  const struct {
    std::u16string Request;
    EFI_STATUS Status;
    size_t ProgressAt;
  } Cases[] = {
      {Header, EFI_INVALID_PARAMETER, 0},                         // no element
      {u"NAME=0041&OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER, 0},  // no GUID= first
      {Header + u"&OFFSET=0&WIDTH=1&WIDTH=2", EFI_INVALID_PARAMETER, Header.size() + 17},
      {Header + u"&OFFSET=&WIDTH=1", EFI_INVALID_PARAMETER, Header.size()},                    // no digits
      {Header + u"&OFFSET=0&WIDTH=0", EFI_INVALID_PARAMETER, Header.size()},                   // empty element
      {Header + u"&OFFSET=0&WIDTH=1&OFFSET=7&WIDTH=2", EFI_DEVICE_ERROR, Header.size() + 17},  // past the block
  };
  for (const auto& C : Cases) {
    std::u16string Config;
    size_t ProgressAt = 0;
    EXPECT_EQ(ToConfig(C.Request, std::vector<UINT8>(8), &Config, &ProgressAt), C.Status);
    EXPECT_EQ(ProgressAt, C.ProgressAt);
    EXPECT_TRUE(Config.empty());
  }
}

TEST_F(ConfigRouting, ConfigToBlockAsksForRoomThenWritesTheValues) {
  std::u16string Response = std::u16string(HEADER) + u"&OFFSET=2&WIDTH=2&VALUE=BEEF&OFFSET=5&WIDTH=3&VALUE=1";
  auto* P = Routing.Protocol();
  EFI_STRING Progress = nullptr;
  UINTN Size = 4;
  std::vector<UINT8> Block(4, 0x11);

  // A null block is refused before Size is touched.
  EXPECT_EQ(P->ConfigToBlock(P, Response.data(), nullptr, &Size, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 4u) << "a null block learns nothing";
  // The elements need 5 + 3 = 8 bytes. Size reports 8 and nothing is written into the 4-byte
  // block.
  EXPECT_EQ(P->ConfigToBlock(P, Response.data(), Block.data(), &Size, &Progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 8u);
  EXPECT_THAT(Block, ::testing::Each(0x11)) << "nothing is written into a block that is too small";

  Block.assign(8, 0x11);
  ASSERT_EQ(P->ConfigToBlock(P, Response.data(), Block.data(), &Size, &Progress), EFI_SUCCESS);
  // BEEF lands little-endian as EF BE at offset 2, and VALUE=1 is zero-padded to its width of 3:
  // 01 00 00.
  EXPECT_THAT(Block, ::testing::ElementsAre(0x11, 0x11, 0xEF, 0xBE, 0x11, 0x01, 0x00, 0x00));
  // The last byte written is at 5 + 3 - 1 = 7.
  EXPECT_EQ(Size, 7u) << "the index of the last byte written";
  EXPECT_EQ(Progress, Response.data() + Response.size());
  ASSERT_EQ(Routing.ConfigToBlockCalls().size(), 3u);
  EXPECT_FALSE(Routing.ConfigToBlockCalls()[0].HadBlock);
  EXPECT_EQ(Routing.ConfigToBlockCalls()[2].BlockSize, 8u);
}

TEST_F(ConfigRouting, ConfigToBlockRefusesAValueWiderThanItsElement) {
  std::u16string Response = std::u16string(HEADER) + u"&OFFSET=0&WIDTH=1&VALUE=1&OFFSET=1&WIDTH=1&VALUE=123";
  auto* P = Routing.Protocol();
  EFI_STRING Progress = nullptr;
  UINTN Size = 4;
  UINT8 Block[4] = {};
  EXPECT_EQ(P->ConfigToBlock(P, Response.data(), Block, &Size, &Progress), EFI_INVALID_PARAMETER);
  // VALUE=123 needs two bytes for WIDTH=1. Progress stops at Header + 25, because
  // "&OFFSET=0&WIDTH=1&VALUE=1" is 25 characters long.
  EXPECT_EQ(Progress - Response.data(), static_cast<ptrdiff_t>(std::u16string(HEADER).size() + 25));
  // The valid first element is not written either, so the whole string is checked before any byte
  // is stored.
  EXPECT_EQ(Block[0], 0) << "nothing written when the string is refused";
}

TEST_F(ConfigRouting, ConversionsRoundTrip) {
  const std::vector<UINT8> Original = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::u16string Config;
  size_t ProgressAt = 0;
  // Nine bytes split as elements of 4 and 5, converted to a string and back into an equal block.
  ASSERT_EQ(ToConfig(std::u16string(HEADER) + u"&OFFSET=0&WIDTH=4&OFFSET=4&WIDTH=5", Original, &Config, &ProgressAt),
            EFI_SUCCESS);
  std::vector<UINT8> Copy(Original.size());
  UINTN Size = Copy.size();
  EFI_STRING Progress = nullptr;
  auto* P = Routing.Protocol();
  ASSERT_EQ(P->ConfigToBlock(P, Config.data(), Copy.data(), &Size, &Progress), EFI_SUCCESS);
  EXPECT_EQ(Copy, Original);
}

TEST_F(ConfigRouting, FaultsAndUnmodelledServices) {
  auto* P = Routing.Protocol();
  EFI_STRING Progress = nullptr;
  UINTN Size = 0;
  platform.faults.Fail("ConfigToBlock", 1, EFI_DEVICE_ERROR);
  std::u16string Response = HEADER;
  // The armed fault wins over the null block, which on its own is refused with
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(P->ConfigToBlock(P, Response.data(), nullptr, &Size, &Progress), EFI_DEVICE_ERROR);

  // ExportConfig is not modelled. It returns EFI_UNSUPPORTED and records a misuse naming it.
  EXPECT_EQ(P->ExportConfig(P, &Progress), EFI_UNSUPPORTED);
  ASSERT_EQ(platform.Misuses().size(), 1u);
  EXPECT_THAT(platform.Misuses()[0], ::testing::HasSubstr("ExportConfig"));
  platform.Misuses().clear();
}

}  // namespace
}  // namespace host
