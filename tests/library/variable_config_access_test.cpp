// The variable-backed configuration access handlers on a platform with the
// routing protocol model, one device whose path configurations name, and
// the variables they read and write. Every caller string lives in a heap
// block of exactly its length, so a read past its NUL fails the test.
#include "library/variable_config_access.h"

#include <gmock/gmock.h>

#include <memory>

#include "host/devices/hii_config_routing_model.h"
#include "host/testing/platform_test.h"
#include "library/uefi_library.h"

namespace {

using ::testing::ElementsAre;

constexpr EFI_GUID VAR_GUID = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
constexpr UINT32 NEW_ATTRIBUTES = 7;                                    // non-volatile, boot service and runtime access
const std::vector<UINT8> DEVICE_NODE = {0x01, 0x01, 6, 0, 0x00, 0x02};  // hardware, PCI 0/2

std::u16string Hex(const std::vector<UINT8>& Bytes, bool Upper = false) {
  const char16_t* Digits = Upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
  std::u16string Text;
  for (UINT8 B : Bytes) Text += std::u16string{Digits[B >> 4], Digits[B & 0xF]};
  return Text;
}

std::u16string GuidDigits(const EFI_GUID& Guid, bool Upper = false) {
  auto* Bytes = reinterpret_cast<const UINT8*>(&Guid);
  return Hex(std::vector<UINT8>(Bytes, Bytes + sizeof(EFI_GUID)), Upper);
}

std::u16string NameDigits(const std::u16string& Name, bool Upper = false) {
  std::u16string Text;
  for (char16_t C : Name) Text += Hex({static_cast<UINT8>(C >> 8), static_cast<UINT8>(C)}, Upper);
  return Text;
}

std::vector<UINT8> WithEnd(std::vector<UINT8> Nodes) {
  Nodes.insert(Nodes.end(), {0x7F, 0xFF, 4, 0});
  return Nodes;
}

// A NUL-terminated copy in a block of exactly its size.
class CallerString {
 public:
  explicit CallerString(const std::u16string& Text) : Chars_(new CHAR16[Text.size() + 1]), Size_(Text.size()) {
    std::copy(Text.begin(), Text.end(), Chars_.get());
    Chars_[Text.size()] = 0;
  }
  CHAR16* Get() const { return Chars_.get(); }
  ptrdiff_t At(const CHAR16* P) const { return P == nullptr ? -1 : P - Chars_.get(); }
  ptrdiff_t End() const { return static_cast<ptrdiff_t>(Size_); }

 private:
  std::unique_ptr<CHAR16[]> Chars_;
  size_t Size_;
};

class VariableConfig : public host::PlatformTest {
 protected:
  void SetUp() override {
    InitializeLibrary(platform.NewImageHandle(), platform.SystemTable());
    EFI_HANDLE RoutingHandle = nullptr;
    ASSERT_EQ(Routing.Install(&RoutingHandle), EFI_SUCCESS);
    ASSERT_EQ(platform.Install(&Device, EFI_DEVICE_PATH_PROTOCOL_GUID, platform.MakeDevicePath({DEVICE_NODE})),
              EFI_SUCCESS);
  }

  static std::u16string Header(const std::u16string& Name = u"Config") {
    return u"GUID=" + GuidDigits(VAR_GUID) + u"&NAME=" + NameDigits(Name) + u"&PATH=" + Hex(WithEnd(DEVICE_NODE));
  }

  EFI_STATUS Extract(const CallerString& Request, EFI_STRING* Progress, std::u16string* Results = nullptr) {
    EFI_STRING Out = nullptr;
    const EFI_STATUS Status = VariableConfigAccess.ExtractConfig(&VariableConfigAccess, Request.Get(), Progress, &Out);
    if (Out != nullptr) {
      if (Results != nullptr) *Results = Out;
      platform.BootServices()->FreePool(Out);
    }
    return Status;
  }

  EFI_STATUS Route(const CallerString& Configuration, EFI_STRING* Progress) {
    return VariableConfigAccess.RouteConfig(&VariableConfigAccess, Configuration.Get(), Progress);
  }

  std::vector<UINT8> Data(const std::u16string& Name = u"Config") const {
    const host::Variable* V = platform.GetVariable(Name, VAR_GUID);
    return V == nullptr ? std::vector<UINT8>{} : V->Data;
  }

  host::HiiConfigRouting Routing;
  EFI_HANDLE Device = nullptr;
};

// ---- ExtractConfig ---------------------------------------------------------------

TEST_F(VariableConfig, HeaderOnlyRequestAsksForTheWholeVariable) {
  std::vector<UINT8> Stored(420);
  for (size_t I = 0; I < Stored.size(); ++I) Stored[I] = static_cast<UINT8>(I);
  platform.SetVariable(u"Config", VAR_GUID, 3, Stored);
  const CallerString Request(Header());
  EFI_STRING Progress = nullptr;
  std::u16string Results;

  ASSERT_EQ(Extract(Request, &Progress, &Results), EFI_SUCCESS);
  ASSERT_EQ(Routing.BlockToConfigCalls().size(), 1u);
  EXPECT_EQ(Routing.BlockToConfigCalls()[0].Request, Header() + u"&OFFSET=0&WIDTH=1a4");
  EXPECT_EQ(Routing.BlockToConfigCalls()[0].Block, Stored);
  EXPECT_EQ(Results.substr(0, Header().size() + 26), Header() + u"&OFFSET=0&WIDTH=1a4&VALUE=");
  EXPECT_EQ(Results.substr(Header().size() + 26, 4), u"a3a2") << "the last bytes come first";
  EXPECT_EQ(Request.At(Progress), Request.End());
}

TEST_F(VariableConfig, RequestWithElementsReachesTheRoutingProtocolUnchanged) {
  platform.SetVariable(u"Config", VAR_GUID, 3, {0x10, 0x11, 0x12, 0x13});
  const CallerString Request(Header() + u"&OFFSET=1&WIDTH=2");
  EFI_STRING Progress = nullptr;
  std::u16string Results;
  ASSERT_EQ(Extract(Request, &Progress, &Results), EFI_SUCCESS);
  ASSERT_EQ(Routing.BlockToConfigCalls().size(), 1u);
  EXPECT_EQ(Routing.BlockToConfigCalls()[0].Request, Header() + u"&OFFSET=1&WIDTH=2");
  EXPECT_EQ(Results, Header() + u"&OFFSET=1&WIDTH=2&VALUE=1211");
  EXPECT_EQ(Request.At(Progress), Request.End());
}

TEST_F(VariableConfig, HexDigitsOfEitherCaseNameTheSameVariable) {
  platform.SetVariable(u"J", VAR_GUID, 3, {0x5A});
  for (bool Upper : {false, true}) {
    const CallerString Request(u"GUID=" + GuidDigits(VAR_GUID, Upper) + u"&NAME=" + NameDigits(u"J", Upper) +
                               u"&PATH=00&OFFSET=0&WIDTH=1");
    EFI_STRING Progress = nullptr;
    std::u16string Results;
    EXPECT_EQ(Extract(Request, &Progress, &Results), EFI_SUCCESS) << Upper;
    EXPECT_EQ(Results.substr(Results.size() - 9), u"&VALUE=5a");
  }
}

TEST_F(VariableConfig, ExtractRefusesMalformedRequests) {
  platform.SetVariable(u"Config", VAR_GUID, 3, {1, 2, 3, 4});
  platform.SetVariable(std::u16string(79, u'N'), VAR_GUID, 3, {1});
  const std::u16string Guid = u"GUID=" + GuidDigits(VAR_GUID);
  const std::u16string Named = Guid + u"&NAME=" + NameDigits(u"Config");
  const ptrdiff_t AfterName = static_cast<ptrdiff_t>(Named.size());
  const struct {
    const char* What;
    std::u16string Request;
    EFI_STATUS Status;
    ptrdiff_t ProgressAt;
  } Cases[] = {
      {"no GUID= first", u"guid=" + GuidDigits(VAR_GUID) + u"&NAME=0041", EFI_INVALID_PARAMETER, 0},
      {"ends inside the GUID digits", u"GUID=0123", EFI_INVALID_PARAMETER, 0},
      {"ends inside GUID=", u"GUI", EFI_INVALID_PARAMETER, 0},
      {"33 GUID digits", Guid + u"0&NAME=0041", EFI_INVALID_PARAMETER, 0},
      {"ends after the GUID", Guid, EFI_INVALID_PARAMETER, 0},
      {"no NAME=", Guid + u"&NAMX=0041&PATH=00", EFI_INVALID_PARAMETER, 37},
      {"ends inside NAME=", Guid + u"&NAM", EFI_INVALID_PARAMETER, 37},
      {"name digits not followed by &", Named + u"004", EFI_INVALID_PARAMETER, 37},
      {"name ends the string", Named, EFI_INVALID_PARAMETER, 37},
      {"80-character name", Guid + u"&NAME=" + NameDigits(std::u16string(80, u'N')) + u"&PATH=00",
       EFI_INVALID_PARAMETER, 37},
      {"WIDTH= after PATH", Named + u"&PATH=00&WIDTH=1&OFFSET=0", EFI_INVALID_PARAMETER, AfterName + 8},
      {"OFFSET= in PATH's place", Named + u"&OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER, AfterName + 9},
      {"no such variable", Guid + u"&NAME=" + NameDigits(u"Missing") + u"&PATH=00", EFI_NOT_FOUND, 0},
  };
  for (const auto& C : Cases) {
    const CallerString Request(C.Request);
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(Extract(Request, &Progress), C.Status) << C.What;
    EXPECT_EQ(Request.At(Progress), C.ProgressAt) << C.What;
  }
  EXPECT_TRUE(Routing.BlockToConfigCalls().empty());

  // The longest name that fits is read whole.
  const CallerString Longest(Guid + u"&NAME=" + NameDigits(std::u16string(79, u'N')) + u"&PATH=00&OFFSET=0&WIDTH=1");
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(Extract(Longest, &Progress), EFI_SUCCESS);
}

TEST_F(VariableConfig, ExtractArgumentAndRoutingFailures) {
  platform.SetVariable(u"Config", VAR_GUID, 3, {1, 2, 3, 4});
  const CallerString Request(Header());
  EFI_STRING Progress = Request.Get();
  EFI_STRING Results = nullptr;
  EXPECT_EQ(VariableConfigAccess.ExtractConfig(&VariableConfigAccess, nullptr, &Progress, &Results),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, nullptr);
  EXPECT_EQ(VariableConfigAccess.ExtractConfig(&VariableConfigAccess, Request.Get(), nullptr, &Results),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(VariableConfigAccess.ExtractConfig(&VariableConfigAccess, Request.Get(), &Progress, nullptr),
            EFI_INVALID_PARAMETER);

  platform.faults.FailGuid("LocateProtocol", EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, 1, EFI_NOT_FOUND);
  EXPECT_EQ(Extract(Request, &Progress), EFI_NOT_FOUND);

  // A failing conversion of a header-only request still leaves Progress in
  // the caller's string, never in the request built for the routing protocol.
  platform.faults.Fail("BlockToConfig", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Extract(Request, &Progress), EFI_DEVICE_ERROR);
  EXPECT_EQ(Request.At(Progress), Request.End());
}

TEST_F(VariableConfig, ExtractFreesEveryBufferWhenAnAllocationFails) {
  platform.SetVariable(u"Config", VAR_GUID, 3, std::vector<UINT8>(420, 1));
  const CallerString Request(Header());
  // The variable's copy, the suffix, the extended request.
  for (int Nth = 1; Nth <= 3; ++Nth) {
    platform.faults.Fail("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(Extract(Request, &Progress), EFI_OUT_OF_RESOURCES) << Nth;
    EXPECT_TRUE(platform.pool.Leaks().empty()) << Nth;
    platform.faults.Clear();
  }
  EXPECT_TRUE(Routing.BlockToConfigCalls().empty());
}

// ---- RouteConfig -----------------------------------------------------------------

TEST_F(VariableConfig, RouteCreatesAMissingVariableWithAttributes7) {
  const CallerString Configuration(Header() + u"&OFFSET=2&WIDTH=2&VALUE=beef");
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Route(Configuration, &Progress), EFI_SUCCESS);
  const host::Variable* Created = platform.GetVariable(u"Config", VAR_GUID);
  ASSERT_NE(Created, nullptr);
  EXPECT_EQ(Created->Attributes, NEW_ATTRIBUTES);
  EXPECT_THAT(Created->Data, ElementsAre(0, 0, 0xEF, 0xBE)) << "the size ConfigToBlock asked for, zero elsewhere";
  EXPECT_EQ(Configuration.At(Progress), Configuration.End());
  EXPECT_EQ(Routing.ConfigToBlockCalls().back().Configuration, Header() + u"&OFFSET=2&WIDTH=2&VALUE=beef");
}

TEST_F(VariableConfig, RouteUpdatesAVariableInPlaceWithItsAttributes) {
  platform.SetVariable(u"Config", VAR_GUID, 3, {1, 2, 3, 4, 5, 6, 7, 8});
  const CallerString Configuration(Header() + u"&OFFSET=1&WIDTH=1&VALUE=aa");
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Route(Configuration, &Progress), EFI_SUCCESS);
  EXPECT_EQ(platform.GetVariable(u"Config", VAR_GUID)->Attributes, 3u);
  EXPECT_THAT(Data(), ElementsAre(1, 0xAA, 3, 4, 5, 6, 7, 8)) << "written back whole, not to the last byte changed";
  EXPECT_EQ(Routing.ConfigToBlockCalls().size(), 1u);
}

TEST_F(VariableConfig, RouteGrowsAVariableKeepingItsData) {
  platform.SetVariable(u"Config", VAR_GUID, 3, {1, 2, 3, 4});
  const CallerString Configuration(Header() + u"&OFFSET=6&WIDTH=2&VALUE=0A0B");
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Route(Configuration, &Progress), EFI_SUCCESS);
  EXPECT_THAT(Data(), ElementsAre(1, 2, 3, 4, 0, 0, 0x0B, 0x0A));
}

TEST_F(VariableConfig, RouteRefusesMalformedConfigurations) {
  platform.SetVariable(u"Config", VAR_GUID, 3, {1, 2, 3, 4});
  const std::u16string Path = u"&PATH=" + Hex(WithEnd(DEVICE_NODE));
  const std::u16string Guid = u"GUID=" + GuidDigits(VAR_GUID);
  const std::u16string Named = Guid + u"&NAME=" + NameDigits(u"Config");
  const std::u16string Name80 = NameDigits(std::u16string(80, u'N'));
  constexpr ptrdiff_t UNTOUCHED = -2;
  const struct {
    const char* What;
    std::u16string Configuration;
    EFI_STATUS Status;
    ptrdiff_t ProgressAt;
  } Cases[] = {
      {"no GUID= first", u"NAME=0041" + Path, EFI_INVALID_PARAMETER, 0},
      {"no PATH", Named + u"&OFFSET=0&WIDTH=1&VALUE=1", EFI_NOT_FOUND, UNTOUCHED},
      {"PATH= not after an &", u"GUID=PATH=" + Hex(WithEnd(DEVICE_NODE)), EFI_NOT_FOUND, UNTOUCHED},
      {"path of type 6, GUID not read", u"GUID=zz&NAMX" + std::u16string(u"&PATH=") + Hex(WithEnd({6, 1, 4, 0})),
       EFI_NOT_FOUND, UNTOUCHED},
      {"path on no handle", Named + u"&PATH=" + Hex(WithEnd({0x01, 0x01, 6, 0, 0x00, 0x03})), EFI_NOT_FOUND,
       UNTOUCHED},
      {"path shorter than a node", Named + u"&PATH=7fff04", EFI_NOT_FOUND, UNTOUCHED},
      {"first node longer than the path", Named + u"&PATH=01010600", EFI_NOT_FOUND, UNTOUCHED},
      {"no end node", Named + u"&PATH=" + Hex(DEVICE_NODE), EFI_NOT_FOUND, UNTOUCHED},
      {"node of length 0", Named + u"&PATH=" + Hex({0x01, 0x01, 0, 0, 0x7F, 0xFF, 4, 0}), EFI_NOT_FOUND, UNTOUCHED},
      // An end-instance node does not end the path: LocateDevicePath would walk on past the decoded bytes.
      {"closed by an end-instance node", Named + u"&PATH=" + Hex({0x01, 0x01, 6, 0, 0x00, 0x02, 0x7F, 0x01, 4, 0}),
       EFI_NOT_FOUND, UNTOUCHED},
      {"ends inside the GUID digits", Guid.substr(0, 9) + Path, EFI_INVALID_PARAMETER,
       static_cast<ptrdiff_t>(9 + Path.size())},
      {"33 GUID digits", Guid + u"0&NAME=0041" + Path, EFI_INVALID_PARAMETER, 37},
      {"no NAME=", Guid + u"&NAMX=0041" + Path, EFI_INVALID_PARAMETER, 37},
      {"name digits not followed by &", Named + u"0" + Path, EFI_INVALID_PARAMETER,
       static_cast<ptrdiff_t>(Named.size())},
      {"80-character name", Guid + u"&NAME=" + Name80 + Path, EFI_INVALID_PARAMETER, 43 + 79 * 4},
      {"element refused by ConfigToBlock", Named + Path + u"&OFFSET=1&WIDTH=1&VALUE=123", EFI_INVALID_PARAMETER,
       static_cast<ptrdiff_t>(Named.size() + Path.size())},
  };
  for (const auto& C : Cases) {
    const CallerString Configuration(C.Configuration);
    EFI_STRING Progress = reinterpret_cast<EFI_STRING>(&Device);  // a marker: "untouched"
    EXPECT_EQ(Route(Configuration, &Progress), C.Status) << C.What;
    if (C.ProgressAt == UNTOUCHED)
      EXPECT_EQ(Progress, reinterpret_cast<EFI_STRING>(&Device)) << C.What;
    else
      EXPECT_EQ(Configuration.At(Progress), C.ProgressAt) << C.What;
    EXPECT_THAT(Data(), ElementsAre(1, 2, 3, 4)) << C.What;
  }
  EXPECT_EQ(Routing.ConfigToBlockCalls().size(), 1u) << "only the well-formed header reached the routing protocol";
}

TEST_F(VariableConfig, RoutePathWithAnOddDigitIsStillFound) {
  const CallerString Configuration(u"GUID=" + GuidDigits(VAR_GUID) + u"&NAME=" + NameDigits(u"Config") + u"&PATH=" +
                                   Hex(WithEnd(DEVICE_NODE)) + u"7&OFFSET=0&WIDTH=1&VALUE=9");
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(Route(Configuration, &Progress), EFI_SUCCESS);
  EXPECT_THAT(Data(), ElementsAre(9));
}

// The first node may be hardware, ACPI (a real configuration's path starts
// with PciRoot), messaging, media, BIOS boot specification or the end of the
// path: each reaches LocateDevicePath, which finds the device of that path
// (the end alone names no device). Other types are refused before it.
TEST_F(VariableConfig, RoutePathFirstNodeTypes) {
  const std::vector<UINT8> Acpi = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};  // PciRoot(0)
  const std::vector<UINT8> Messaging = {0x03, 0x05, 6, 0, 0x01, 0x00};                     // USB(1,0)
  const std::vector<UINT8> Media = {0x04, 0x04, 8, 0, u'A', 0, 0, 0};                      // file path "A"
  const std::vector<UINT8> Bbs = {0x05, 0x01, 10, 0, 0x06, 0, 0, 0, 'A', 0};               // BBS(HD,"A")
  for (const auto& Node : {Acpi, Messaging, Media, Bbs}) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(platform.Install(&Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, platform.MakeDevicePath({Node})), EFI_SUCCESS);
  }
  auto OfType = [](UINT8 Type) { return WithEnd({Type, 0x01, 6, 0, 0x00, 0x02}); };
  const struct {
    const char* What;
    std::vector<UINT8> Path;
    bool Located;
    EFI_STATUS Status;
  } Cases[] = {
      {"type 0", OfType(0x00), false, EFI_NOT_FOUND},
      {"type 1, hardware", WithEnd(DEVICE_NODE), true, EFI_SUCCESS},
      {"type 2, ACPI", WithEnd(Acpi), true, EFI_SUCCESS},
      {"type 2, ACPI, then hardware", WithEnd([&] {
         std::vector<UINT8> Path = Acpi;
         Path.insert(Path.end(), DEVICE_NODE.begin(), DEVICE_NODE.end());
         return Path;
       }()),
       true, EFI_SUCCESS},
      {"type 3, messaging", WithEnd(Messaging), true, EFI_SUCCESS},
      {"type 4, media", WithEnd(Media), true, EFI_SUCCESS},
      {"type 5, BIOS boot specification", WithEnd(Bbs), true, EFI_SUCCESS},
      {"type 6", OfType(0x06), false, EFI_NOT_FOUND},
      {"type 0x7E", OfType(0x7E), false, EFI_NOT_FOUND},
      {"type 0x7F, the end alone", {0x7F, 0xFF, 4, 0}, true, EFI_NOT_FOUND},
  };
  for (const auto& C : Cases) {
    // A header only: a configuration that reaches ConfigToBlock writes nothing.
    const CallerString Configuration(u"GUID=" + GuidDigits(VAR_GUID) + u"&NAME=" + NameDigits(u"Config") + u"&PATH=" +
                                     Hex(C.Path));
    const int Before = platform.faults.Calls("LocateDevicePath");
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(Route(Configuration, &Progress), C.Status) << C.What;
    EXPECT_EQ(platform.faults.Calls("LocateDevicePath") - Before, C.Located ? 1 : 0) << C.What;
  }
  EXPECT_EQ(platform.GetVariable(u"Config", VAR_GUID), nullptr);
}

TEST_F(VariableConfig, RouteWithNothingToWriteCreatesNoVariable) {
  const CallerString Configuration(Header());
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(Route(Configuration, &Progress), EFI_SUCCESS);
  EXPECT_EQ(platform.GetVariable(u"Config", VAR_GUID), nullptr);
  EXPECT_EQ(platform.faults.Calls("SetVariable"), 0);
}

TEST_F(VariableConfig, RouteReportsFailuresAndFreesEveryBuffer) {
  platform.SetVariable(u"Config", VAR_GUID, 3, {1, 2, 3, 4});
  const CallerString Configuration(Header() + u"&OFFSET=6&WIDTH=2&VALUE=0A0B");
  EFI_STRING Progress = nullptr;

  EXPECT_EQ(VariableConfigAccess.RouteConfig(&VariableConfigAccess, nullptr, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, nullptr);
  EXPECT_EQ(VariableConfigAccess.RouteConfig(&VariableConfigAccess, Configuration.Get(), nullptr),
            EFI_INVALID_PARAMETER);

  platform.faults.FailGuid("LocateProtocol", EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, 1, EFI_NOT_FOUND);
  EXPECT_EQ(Route(Configuration, &Progress), EFI_NOT_FOUND);

  platform.faults.Fail("SetVariable", 1, EFI_WRITE_PROTECTED);
  EXPECT_EQ(Route(Configuration, &Progress), EFI_WRITE_PROTECTED) << "a write that failed is not a success";
  EXPECT_EQ(Configuration.At(Progress), 0) << "no name/value pair was stored";
  EXPECT_TRUE(platform.pool.Leaks().empty());

  platform.faults.Fail("ConfigToBlock", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Route(Configuration, &Progress), EFI_DEVICE_ERROR);

  platform.faults.Fail("GetVariable", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Route(Configuration, &Progress), EFI_DEVICE_ERROR) << "an unreadable variable is not rebuilt from nothing";
  // The size was learnt and the buffer allocated; then the read fails.
  platform.faults.Fail("GetVariable", 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(Route(Configuration, &Progress), EFI_DEVICE_ERROR);
  EXPECT_TRUE(platform.pool.Leaks().empty()) << "the buffer of a read that failed is freed";

  // The decoded path, the variable's copy, the grown block.
  for (int Nth = 1; Nth <= 3; ++Nth) {
    platform.faults.Fail("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
    const EFI_STATUS Status = Route(Configuration, &Progress);
    EXPECT_EQ(Status, Nth == 1 ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES) << Nth;
    EXPECT_TRUE(platform.pool.Leaks().empty()) << Nth;
    platform.faults.Clear();
  }
  EXPECT_THAT(Data(), ElementsAre(1, 2, 3, 4)) << "no failed call wrote the variable";
}

TEST_F(VariableConfig, RouteStopsWhenTheRoutingProtocolKeepsAskingForTheSameRoom) {
  platform.faults.Fail("ConfigToBlock", 0, EFI_BUFFER_TOO_SMALL);
  for (bool Existing : {false, true}) {
    if (Existing) platform.SetVariable(u"Config", VAR_GUID, 3, {1, 2});
    const CallerString Configuration(Header() + u"&OFFSET=0&WIDTH=1&VALUE=1");
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(Route(Configuration, &Progress), EFI_BUFFER_TOO_SMALL) << Existing;
    EXPECT_TRUE(platform.pool.Leaks().empty()) << Existing;
  }
}

// Routing services that never settle, for the bound on the block's growths
// (three: see ApplyConfiguration). Each gives up by itself after 1000 calls,
// so a handler without the bound fails the test instead of hanging it.
int RefusingCalls = 0;

// Refuses every block, asking for one byte more than it was given.
EFI_STATUS EFIAPI AskForMoreEveryTime(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const EFI_STRING, UINT8* Block,
                                      UINTN* BlockSize, EFI_STRING*) {
  if (++RefusingCalls > 1000) return EFI_DEVICE_ERROR;
  ++*BlockSize;
  return Block == nullptr ? EFI_INVALID_PARAMETER : EFI_BUFFER_TOO_SMALL;
}

// Refuses to work without a block, naming no size.
EFI_STATUS EFIAPI NeedABlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const EFI_STRING, UINT8* Block, UINTN*,
                             EFI_STRING*) {
  if (++RefusingCalls > 1000) return EFI_DEVICE_ERROR;
  return Block == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// A pool service that answers a zero-byte request with success and no block.
EFI_ALLOCATE_POOL HostAllocatePool = nullptr;
EFI_STATUS EFIAPI NoBlockForZeroBytes(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  if (Size != 0) return HostAllocatePool(Type, Size, Buffer);
  *Buffer = nullptr;
  return EFI_SUCCESS;
}

TEST_F(VariableConfig, RouteGivesUpOnARoutingProtocolThatKeepsAskingForMore) {
  Routing.Protocol()->ConfigToBlock = AskForMoreEveryTime;
  for (bool Existing : {false, true}) {
    if (Existing) platform.SetVariable(u"Config", VAR_GUID, 3, {1, 2});
    RefusingCalls = 0;
    const CallerString Configuration(Header() + u"&OFFSET=0&WIDTH=1&VALUE=1");
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(Route(Configuration, &Progress), EFI_BUFFER_TOO_SMALL) << Existing;
    EXPECT_EQ(RefusingCalls, 4) << Existing << ": the first call and one after each of three growths";
    EXPECT_TRUE(platform.pool.Leaks().empty()) << Existing;
  }
  EXPECT_EQ(platform.faults.Calls("SetVariable"), 0);
  EXPECT_THAT(Data(), ElementsAre(1, 2));
}

TEST_F(VariableConfig, RouteGivesUpWhenAZeroByteBlockIsNoBlock) {
  Routing.Protocol()->ConfigToBlock = NeedABlock;
  HostAllocatePool = platform.BootServices()->AllocatePool;
  platform.BootServices()->AllocatePool = NoBlockForZeroBytes;
  RefusingCalls = 0;
  const CallerString Configuration(Header() + u"&OFFSET=0&WIDTH=1&VALUE=1");
  EFI_STRING Progress = nullptr;
  const EFI_STATUS Status = Route(Configuration, &Progress);
  platform.BootServices()->AllocatePool = HostAllocatePool;

  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(RefusingCalls, 4) << "the first call and one after each of three growths";
  EXPECT_EQ(platform.GetVariable(u"Config", VAR_GUID), nullptr);
  EXPECT_TRUE(platform.pool.Leaks().empty());
}

// ---- The protocol record and the helpers ------------------------------------------

TEST_F(VariableConfig, ProtocolMembersAndCallback) {
  EXPECT_EQ(VariableConfigAccess.ExtractConfig, &VariableExtractConfig);
  EXPECT_EQ(VariableConfigAccess.RouteConfig, &VariableRouteConfig);
  EFI_BROWSER_ACTION_REQUEST Request = 0;
  EXPECT_EQ(VariableConfigAccess.Callback(&VariableConfigAccess, 0, 1, 0, nullptr, &Request), EFI_UNSUPPORTED);
}

TEST_F(VariableConfig, HexDecoders) {
  const CallerString Digits(u"AbC");
  UINT8 Bytes[3] = {0xEE, 0xEE, 0xEE};
  DecodeHexBytes(Digits.Get(), 3, Bytes);
  EXPECT_THAT(Bytes, ElementsAre(0xAB, 0x0C, 0xEE)) << "an odd last digit is a byte of its own";

  const CallerString Name(u"004A004b0043");
  const struct {
    UINTN Capacity;
    std::u16string Decoded;
  } Cases[] = {{80, u"JKC"}, {3, u"JK"}, {1, u""}};
  for (const auto& C : Cases) {
    CHAR16 Out[80];
    UINTN Count = C.Capacity;
    DecodeHexName(Name.Get(), &Count, Out);
    EXPECT_EQ(std::u16string(Out), C.Decoded);
    EXPECT_EQ(Count, C.Decoded.size());
  }
}

TEST_F(VariableConfig, ReadVariableAllocReplacesABufferTooSmall) {
  platform.SetVariable(u"Config", VAR_GUID, 3, {9, 8, 7, 6, 5});
  VOID* Data = AllocateZeroedPool(2);
  ASSERT_NE(Data, nullptr);
  EXPECT_THAT(std::vector<UINT8>(static_cast<UINT8*>(Data), static_cast<UINT8*>(Data) + 2), ElementsAre(0, 0));
  UINTN Size = 2;
  UINT32 Attributes = 0;
  ASSERT_EQ(ReadVariableAlloc(u"Config", &VAR_GUID, &Attributes, &Size, &Data), EFI_SUCCESS);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Attributes, 3u);
  EXPECT_THAT(std::vector<UINT8>(static_cast<UINT8*>(Data), static_cast<UINT8*>(Data) + 5), ElementsAre(9, 8, 7, 6, 5));
  platform.BootServices()->FreePool(Data);
}

}  // namespace
