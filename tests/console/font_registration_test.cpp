// Font registration: the package list the HII database receives (the font
// file of the first volume that has one, or the built-in font), which
// sections count, the clean-up, and when the registration event closes.
// Then the font the console draws with is the one it registered.
#include <cstring>
#include <tuple>

#include "firmware/firmware_volume2.h"
#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

constexpr EFI_GUID FontFileGuid = {0xDAC2B117, 0xB5FB, 0x4964, {0xA3, 0x12, 0x0D, 0xCC, 0x77, 0x06, 0x1B, 0x9B}};
constexpr EFI_GUID FontSectionSubtypeGuid = {
    0xA7FE7491, 0x2C54, 0x4F72, {0xB8, 0x0E, 0x76, 0x49, 0xA8, 0x21, 0x01, 0x93}};
constexpr EFI_GUID OtherGuid = {0x0BADF00D, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

const std::vector<UINT8> EndPackage = {0x04, 0x00, 0x00, 0xDF};

// A font package of its own: three narrow test glyphs.
std::vector<UINT8> FilePackage(CHAR16 First = u'A') {
  return host::SimpleFontPackage({host::TestNarrowGlyph(First), host::TestNarrowGlyph(CHAR16(First + 1)),
                                  host::TestNarrowGlyph(CHAR16(First + 2))});
}

std::vector<UINT8> Concat(std::vector<std::vector<UINT8>> Parts) {
  std::vector<UINT8> All;
  for (const auto& P : Parts) All.insert(All.end(), P.begin(), P.end());
  return All;
}

// The list the console must register for a package.
std::vector<UINT8> ListOf(const std::vector<UINT8>& Package) {
  const UINT32 Length = UINT32(Package.size() + 24);
  std::vector<UINT8> Header(20);
  std::memcpy(Header.data(), &FontFileGuid, 16);
  std::memcpy(Header.data() + 16, &Length, 4);
  return Concat({Header, Package, EndPackage});
}

const std::vector<UINT8> BuiltIn(BuiltInFontPackage, BuiltInFontPackage + BuiltInFontPackageSize);

class FontRegistration : public ConsoleScenario {
 protected:
  // Volumes installed in this order, so the handle buffer lists them so.
  void InstallVolumes(size_t Count) {
    Volumes.resize(Count);
    for (auto& V : Volumes) {
      V = std::make_unique<host::FirmwareVolume>();
      EFI_HANDLE Handle = nullptr;
      ASSERT_EQ(V->Install(&Handle), EFI_SUCCESS);
    }
  }

  void InstallDatabase(host::HiiDatabase& Db) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Db.Install(&Handle), EFI_SUCCESS);
  }

  const host::EventRecord& Event() {
    const host::EventRecord* Found = FontEvent();
    if (Found == nullptr) throw std::logic_error("no font registration event");
    return *Found;
  }

  std::vector<std::unique_ptr<host::FirmwareVolume>> Volumes;
  host::HiiDatabase Database;
};

TEST_F(FontRegistration, WithNoFontFileTheBuiltInFontIsRegisteredUnderTheFontFileGuid) {
  InstallVolumes(2);
  Volumes[1]->AddFile(OtherGuid, {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, FilePackage())});
  InstallDatabase(Database);

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  ASSERT_EQ(Database.NewPackageListCalls().size(), 1u);
  const auto& Call = Database.NewPackageListCalls()[0];
  ASSERT_EQ(Call.Bytes.size(), 5356u);
  EXPECT_EQ(Call.Bytes, ListOf(BuiltIn));
  EXPECT_EQ(std::vector<UINT8>(Call.Bytes.begin() + 16, Call.Bytes.begin() + 28),
            (std::vector<UINT8>{0xEC, 0x14, 0x00, 0x00, 0xD4, 0x14, 0x00, 0x07, 0xF2, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Call.DriverHandle, nullptr);
  EXPECT_EQ(Call.Status, EFI_SUCCESS);
  EXPECT_EQ(Call.NarrowGlyphs, 242u);
  // Each volume was asked once, for instance 0 of the freeform sub-type
  // GUID sections, into a buffer of its own.
  for (const auto& V : Volumes) {
    ASSERT_EQ(V->ReadSectionCalls().size(), 1u);
    const auto& Read = V->ReadSectionCalls()[0];
    EXPECT_EQ(Read.NameGuid, FontFileGuid);
    EXPECT_EQ(Read.SectionType, EFI_SECTION_FREEFORM_SUBTYPE_GUID);
    EXPECT_EQ(Read.SectionInstance, 0u);
    EXPECT_FALSE(Read.IntoCallersBuffer);
  }
  EXPECT_TRUE(Event().Closed);
}

TEST_F(FontRegistration, TheFirstVolumeInHandleOrderWinsAndTheNextIsNotRead) {
  InstallVolumes(3);
  Volumes[1]->AddFile(FontFileGuid, {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, FilePackage(u'A'))});
  Volumes[2]->AddFile(FontFileGuid, {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, FilePackage(u'a'))});
  InstallDatabase(Database);

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  ASSERT_EQ(Database.NewPackageListCalls().size(), 1u);
  EXPECT_EQ(Database.NewPackageListCalls()[0].Bytes, ListOf(FilePackage(u'A')));
  EXPECT_EQ(Volumes[0]->ReadSectionCalls().size(), 1u);
  EXPECT_EQ(Volumes[1]->ReadSectionCalls().size(), 1u);
  EXPECT_TRUE(Volumes[2]->ReadSectionCalls().empty());
  EXPECT_TRUE(Event().Closed);
}

// ---- Which font file sections count -----------------------------------------------------
struct SectionCase {
  const char* Name;
  std::vector<host::FvSection> Sections;  // of the font file in the only volume
  std::vector<UINT8> Registered;          // the package registered
  friend void PrintTo(const SectionCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class FontFileSections : public FontRegistration, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(FontFileSections, DecideThePackageRegistered) {
  InstallVolumes(1);
  Volumes[0]->AddFile(FontFileGuid, GetParam().Sections);
  InstallDatabase(Database);

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  ASSERT_EQ(Database.NewPackageListCalls().size(), 1u);
  const auto& Bytes = Database.NewPackageListCalls()[0].Bytes;
  EXPECT_EQ(Bytes, ListOf(GetParam().Registered));
  UINT32 PackageLength = 0;
  std::memcpy(&PackageLength, Bytes.data() + 16, 4);
  EXPECT_EQ(PackageLength, GetParam().Registered.size() + 24);
  EXPECT_TRUE(Event().Closed);
}

// A package whose Length says 4 bytes more than the section holds.
std::vector<UINT8> Overlong() {
  std::vector<UINT8> Package = FilePackage();
  Package[0] = UINT8(Package.size() + 4);
  return Package;
}

// A package whose Length says one byte more than the section holds.
std::vector<UINT8> OneByteOverlong() {
  std::vector<UINT8> Package = FilePackage();
  Package[0] = UINT8(Package.size() + 1);
  return Package;
}

// A package of 64 KiB and more: its Length's third byte counts 65536.
std::vector<UINT8> Large() {
  std::vector<UINT8> Package(0x10010, 0x5A);
  Package[0] = 0x10, Package[1] = 0x00, Package[2] = 0x01, Package[3] = 0x07;
  return Package;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FontFileSections,
    ::testing::Values(
        SectionCase{"AFontSectionOfLengthL",
                    {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, FilePackage())},
                    FilePackage()},
        // Only as much as the package's Length says is copied.
        SectionCase{"BytesAfterThePackage",
                    {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, Concat({FilePackage(), {1, 2, 3}}))},
                    FilePackage()},
        SectionCase{"FirstSectionOfAnotherSubtype",
                    {host::FreeformSubtypeGuidSection(OtherGuid, FilePackage(u'a')),
                     host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, FilePackage())},
                    BuiltIn},
        // Instance 0 of the freeform sections, whatever comes before it.
        SectionCase{"AfterARawSection",
                    {{EFI_SECTION_RAW, FilePackage(u'a')},
                     host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, FilePackage())},
                    FilePackage()},
        SectionCase{"OnlyARawSection", {{EFI_SECTION_RAW, FilePackage()}}, BuiltIn},
        SectionCase{"PackageLongerThanTheSection",
                    {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, Overlong())},
                    BuiltIn},
        SectionCase{"PackageOneByteLongerThanTheSection",
                    {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, OneByteOverlong())},
                    BuiltIn},
        SectionCase{"PackageOf64KiBAndMore",
                    {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, Large())},
                    Large()},
        // A package that is its header alone, filling the section: the
        // smallest that counts.
        SectionCase{"HeaderOnlyPackage",
                    {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, {0x04, 0x00, 0x00, 0x07})},
                    {0x04, 0x00, 0x00, 0x07}},
        // A package whose header claims fewer bytes than the header itself.
        SectionCase{"PackageShorterThanItsHeader",
                    {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, {0x03, 0x00, 0x00, 0x07, 0x00})},
                    BuiltIn},
        SectionCase{"NoRoomForAPackageHeader",
                    {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, {0x04, 0x00})},
                    BuiltIn},
        SectionCase{
            "ShorterThanTheSubtypeGuid", {{EFI_SECTION_FREEFORM_SUBTYPE_GUID, {0x91, 0x74, 0xFE, 0xA7}}}, BuiltIn}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Sections off a word boundary -------------------------------------------------------
// Two volumes that hand their sections out Offset bytes past a 16-byte
// boundary: the first's font file carries a sub-type GUID that differs from
// the font's in one byte, the second's the font's own. The comparison
// passes over the first (wherever the differing byte falls in its words)
// and takes the second.
class OffBoundarySections : public FontRegistration,
                            public ::testing::WithParamInterface<std::tuple<UINTN, UINTN>> {};

TEST_P(OffBoundarySections, AreComparedWholeAndTheMatchingOneIsRegistered) {
  const auto [Offset, DifferingByte] = GetParam();
  EFI_GUID Other = FontSectionSubtypeGuid;
  reinterpret_cast<UINT8*>(&Other)[DifferingByte] ^= 0x20;
  InstallVolumes(2);
  for (auto& V : Volumes) V->PlaceSectionsOffBoundary(Offset);
  Volumes[0]->AddFile(FontFileGuid, {host::FreeformSubtypeGuidSection(Other, FilePackage(u'a'))});
  Volumes[1]->AddFile(FontFileGuid, {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, FilePackage(u'A'))});
  InstallDatabase(Database);

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  ASSERT_EQ(Database.NewPackageListCalls().size(), 1u);
  EXPECT_EQ(Database.NewPackageListCalls()[0].Bytes, ListOf(FilePackage(u'A')));
  EXPECT_EQ(reinterpret_cast<UINTN>(Volumes[1]->ReadSectionCalls()[0].Buffer) % 16, Offset);
}

INSTANTIATE_TEST_SUITE_P(Offsets, OffBoundarySections,
                         ::testing::Combine(::testing::Range(UINTN{0}, UINTN{8}),
                                            ::testing::Values(UINTN{1}, UINTN{6}, UINTN{11}, UINTN{15})),
                         [](const auto& Info) {
                           return "Offset" + std::to_string(std::get<0>(Info.param)) + "DiffersAtByte" +
                                  std::to_string(std::get<1>(Info.param));
                         });

// ---- Volumes passed over -----------------------------------------------------------------
// The second volume's ReadSection fails, or reports success without handing
// back a section (a volume that breaks its contract): either way the
// console goes on to the third.
class VolumePassedOver : public FontRegistration, public ::testing::WithParamInterface<EFI_STATUS> {};

TEST_P(VolumePassedOver, WhenItCannotBeOpenedOrReadOrHandsBackNothing) {
  InstallVolumes(3);
  for (auto& V : Volumes)
    V->AddFile(FontFileGuid, {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, FilePackage(u'a'))});
  Volumes[2]->AddFile(FontFileGuid, {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, FilePackage(u'A'))});
  InstallDatabase(Database);
  platform.faults.FailGuid("HandleProtocol", EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, 1, EFI_UNSUPPORTED);
  platform.faults.Fail("ReadSection", 1, GetParam());

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  ASSERT_EQ(Database.NewPackageListCalls().size(), 1u);
  EXPECT_EQ(Database.NewPackageListCalls()[0].Bytes, ListOf(FilePackage(u'A')));
  EXPECT_TRUE(Volumes[0]->ReadSectionCalls().empty());
  ASSERT_EQ(Volumes[1]->ReadSectionCalls().size(), 1u);
  EXPECT_EQ(Volumes[1]->ReadSectionCalls()[0].Status, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Statuses, VolumePassedOver, ::testing::Values(EFI_DEVICE_ERROR, EFI_SUCCESS),
                         [](const auto& Info) {
                           return std::string(Info.param == EFI_SUCCESS ? "SucceedsWithoutASection" : "Fails");
                         });

// ---- When the event closes -------------------------------------------------------------------
TEST_F(FontRegistration, ALaterDatabaseInstallationRegistersNothingMore) {
  InstallVolumes(1);
  InstallDatabase(Database);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  host::HiiDatabase Later;

  InstallDatabase(Later);

  EXPECT_EQ(Database.NewPackageListCalls().size(), 1u);
  EXPECT_TRUE(Later.NewPackageListCalls().empty());
  EXPECT_EQ(Event().NotifyCount, 1);
  EXPECT_TRUE(Event().Closed);
}

TEST_F(FontRegistration, ARunThatCannotListVolumesLeavesTheEventOpen) {
  InstallDatabase(Database);  // but no volume yet

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  EXPECT_TRUE(Database.NewPackageListCalls().empty());
  EXPECT_FALSE(Event().Closed);

  // The next database installation runs it again, with a volume by then.
  InstallVolumes(1);
  host::HiiDatabase Later;
  InstallDatabase(Later);
  EXPECT_EQ(Event().NotifyCount, 2);
  EXPECT_TRUE(Event().Closed);
  const auto Registered = Database.NewPackageListCalls().size() + Later.NewPackageListCalls().size();
  EXPECT_EQ(Registered, 1u);
}

TEST_F(FontRegistration, WithoutADatabaseTheEventWaitsForOne) {
  InstallVolumes(1);
  Volumes[0]->AddFile(FontFileGuid, {host::FreeformSubtypeGuidSection(FontSectionSubtypeGuid, FilePackage())});

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  EXPECT_FALSE(Event().Closed);
  EXPECT_EQ(Volumes[0]->ReadSectionCalls().size(), 1u);  // its buffer freed again (pool check)

  InstallDatabase(Database);

  ASSERT_EQ(Database.NewPackageListCalls().size(), 1u);
  EXPECT_EQ(Database.NewPackageListCalls()[0].Bytes, ListOf(FilePackage()));
  EXPECT_TRUE(Event().Closed);
}

struct LateFailureCase {
  const char* Name;
  const char* Service;
  size_t Calls;  // NewPackageList calls made
  friend void PrintTo(const LateFailureCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class LateFailure : public FontRegistration, public ::testing::WithParamInterface<LateFailureCase> {};

TEST_P(LateFailure, RegistersNothingAndClosesTheEvent) {
  InstallVolumes(1);
  InstallDatabase(Database);
  platform.faults.Fail(GetParam().Service, 1, EFI_OUT_OF_RESOURCES);

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  EXPECT_EQ(Database.NewPackageListCalls().size(), GetParam().Calls);
  EXPECT_TRUE(Database.Handles().empty());
  EXPECT_TRUE(Event().Closed);
}

INSTANTIATE_TEST_SUITE_P(Cases, LateFailure,
                         ::testing::Values(LateFailureCase{"ListAllocation", "AllocatePool", 0},
                                           LateFailureCase{"NewPackageList", "NewPackageList", 1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- The font the console draws with -----------------------------------------------------------
class RegisteredFont : public TextConsoleScenario {};

TEST_F(RegisteredFont, TheConsoleDrawsWithTheFontOfTheFontFile) {
  Volume.AddFile(FontFileGuid, {host::FreeformSubtypeGuidSection(
                                   FontSectionSubtypeGuid, host::SimpleFontPackage({host::TestNarrowGlyph(u'A')}))});
  StartTextConsole();

  ASSERT_EQ(Output(u"A"), EFI_SUCCESS);

  // 80x25 on 800x600: the text area starts at (80, 62).
  for (UINT32 Y = 0; Y < 19; ++Y)
    for (UINT32 X = 0; X < 8; ++X)
      ASSERT_EQ(Gop->Pixel(80 + X, 62 + Y), host::TestGlyphPixel(u'A', X, Y) ? White : Black) << X << ", " << Y;
}

TEST_F(RegisteredFont, WithoutAFontFileTheConsoleDrawsWithTheBuiltInFont) {
  StartTextConsole();

  ASSERT_EQ(Output(u"A"), EFI_SUCCESS);

  const UINT8* Rows = nullptr;
  for (size_t I = 8; I < BuiltInFontPackageSize; I += sizeof(EFI_NARROW_GLYPH))
    if (BuiltInFontPackage[I] == 'A' && BuiltInFontPackage[I + 1] == 0) Rows = &BuiltInFontPackage[I + 3];
  ASSERT_NE(Rows, nullptr);
  for (UINT32 Y = 0; Y < 19; ++Y)
    for (UINT32 X = 0; X < 8; ++X)
      ASSERT_EQ(Gop->Pixel(80 + X, 62 + Y), ((Rows[Y] >> (7 - X)) & 1) ? White : Black) << X << ", " << Y;
}

}  // namespace
}  // namespace console_test
