// The HII database model keeps its own copy of every well-formed font
// package list, refuses lists whose lengths do not add up without
// registering any of it, builds the system font from narrow and wide
// glyphs, and records every NewPackageList call.
#include "host/devices/hii_database_model.h"

#include <gmock/gmock.h>

#include <cstring>
#include <functional>

#include "host/testing/platform_test.h"
#include "host/testing/test_font.h"

namespace host {
namespace {

// A character outside the narrow range A to C, used as the one wide glyph.
constexpr CHAR16 WIDE_CHAR = 0x4E00;

class HiiDatabaseTest : public PlatformTest {
 protected:
  // Passes the byte vector to NewPackageList as a package list header. Driver defaults to null.
  EFI_STATUS New(const std::vector<UINT8>& List, EFI_HII_HANDLE* Handle, EFI_HANDLE Driver = nullptr) {
    return Database.Protocol()->NewPackageList(
        Database.Protocol(), reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(List.data()), Driver, Handle);
  }

  // Every pixel of the registered glyph against the test font's pattern.
  void ExpectTestGlyph(CHAR16 Char, bool Wide) {
    // Narrow glyphs must be 8 pixels wide, wide ones 16, and both 19 rows high, with every pixel
    // matching TestGlyphPixel.
    const Glyph* Shape = Database.FindGlyph(Char);
    ASSERT_NE(Shape, nullptr);
    ASSERT_EQ(Shape->Width, Wide ? 16 : 8);
    ASSERT_EQ(Shape->Height, 19);
    for (unsigned Y = 0; Y < 19; ++Y)
      for (unsigned X = 0; X < Shape->Width; ++X)
        ASSERT_EQ(Shape->At(X, Y), TestGlyphPixel(Char, X, Y, Wide)) << "pixel " << X << "," << Y;
  }

  HiiDatabase Database;
};

TEST_F(HiiDatabaseTest, RegistersNarrowAndWideGlyphsFromItsOwnCopy) {
  // The call record must hold exactly the pointer passed as the driver handle.
  int DriverHandleStandIn = 0;
  // Three narrow glyphs (A to C) and one wide glyph, four in all.
  auto List = std::make_unique<std::vector<UINT8>>(TestFontPackageList(u'A', u'C', {WIDE_CHAR}));
  const std::vector<UINT8> Sent = *List;
  EFI_HII_HANDLE Handle = nullptr;

  ASSERT_EQ(New(*List, &Handle, &DriverHandleStandIn), EFI_SUCCESS);
  // Overwriting and freeing the caller's list afterwards means the glyphs and the stored package
  // list must come from the database's own copy.
  std::fill(List->begin(), List->end(), 0xEE);  // the caller may reuse or free its buffer at once
  List.reset();

  EXPECT_NE(Handle, nullptr);
  ExpectTestGlyph(u'B', false);
  ExpectTestGlyph(WIDE_CHAR, true);
  EXPECT_EQ(Database.GlyphCount(), 4u);
  EXPECT_EQ(Database.FindGlyph(u'D'), nullptr);
  EXPECT_EQ(*Database.PackageList(Handle), Sent);

  ASSERT_EQ(Database.NewPackageListCalls().size(), 1u);
  const NewPackageListCall& Call = Database.NewPackageListCalls()[0];
  EXPECT_TRUE(Call.PackageListGuid == TEST_FONT_GUID);
  EXPECT_EQ(Call.DriverHandle, &DriverHandleStandIn);
  EXPECT_EQ(Call.Bytes, Sent);
  EXPECT_EQ(Call.NarrowGlyphs, 3u);
  EXPECT_EQ(Call.WideGlyphs, 1u);
  EXPECT_EQ(Call.Status, EFI_SUCCESS);
  EXPECT_EQ(Call.Handle, Handle);
}

// Byte offsets in a list of one simple font package holding two narrow glyphs.
constexpr size_t LIST_LENGTH = 16;  // PackageLength, after the GUID
// The font package header starts at byte 20, right after the 16-byte GUID and the 4-byte list
// length.
constexpr size_t FONT_PACKAGE = 20;
// The narrow glyph count follows the 4-byte package header, and the wide count follows two bytes
// later.
constexpr size_t NARROW_COUNT = FONT_PACKAGE + 4;
// 20 + 8 bytes of simple font header + 2 narrow glyphs of 22 bytes each = 72.
constexpr size_t END_PACKAGE = FONT_PACKAGE + 8 + 2 * 22;

// memcpy allows offsets with any alignment and uses host byte order, as the list itself does.
void SetUint32(std::vector<UINT8>& Bytes, size_t Offset, UINT32 Value) { std::memcpy(&Bytes[Offset], &Value, 4); }
UINT32 GetUint32(const std::vector<UINT8>& Bytes, size_t Offset) {
  UINT32 Value;
  std::memcpy(&Value, &Bytes[Offset], 4);
  return Value;
}

struct Malformed {
  const char* Name;
  // Break damages a well-formed two-glyph list in place.
  std::function<void(std::vector<UINT8>&)> Break;
};

TEST_F(HiiDatabaseTest, RefusesListsWhoseLengthsDoNotAddUpAndRegistersNothing) {
  // Each case breaks one length or count. For example, 19 is one byte short of the 20-byte list
  // header, and 0x07000000 keeps the package type byte but gives the package a length of 0.
  const Malformed Cases[] = {
      {"list length one past the end package",
       [](auto& B) {
         // One byte follows the end package, and the list length is made to include it.
         B.push_back(0);
         SetUint32(B, LIST_LENGTH, static_cast<UINT32>(B.size()));
       }},
      {"list length cutting the end package",
       [](auto& B) { SetUint32(B, LIST_LENGTH, GetUint32(B, LIST_LENGTH) - 1); }},
      {"list length shorter than its header", [](auto& B) { SetUint32(B, LIST_LENGTH, 19); }},
      {"font package longer than the list",
       [](auto& B) { SetUint32(B, FONT_PACKAGE, GetUint32(B, FONT_PACKAGE) + 8); }},
      {"font package length 0", [](auto& B) { SetUint32(B, FONT_PACKAGE, 0x07000000); }},
      {"one narrow glyph more than the package holds", [](auto& B) { B[NARROW_COUNT] = 3; }},
      {"one narrow glyph fewer than the package holds", [](auto& B) { B[NARROW_COUNT] = 1; }},
      {"a wide glyph the package does not hold", [](auto& B) { B[NARROW_COUNT + 2] = 1; }},
      {"font package too short for its header",
       [](auto& B) {
         // A 4-byte simple font package, then the end package, list length adjusted.
         B.erase(B.begin() + FONT_PACKAGE + 4, B.begin() + END_PACKAGE);
         SetUint32(B, FONT_PACKAGE, 0x07000004);
         SetUint32(B, LIST_LENGTH, static_cast<UINT32>(B.size()));
       }},
      {"no end package",
       [](auto& B) {
         B.resize(END_PACKAGE);
         SetUint32(B, LIST_LENGTH, static_cast<UINT32>(B.size()));
       }},
      {"end package of 8 bytes",
       [](auto& B) {
         B.insert(B.end(), 4, 0);
         SetUint32(B, END_PACKAGE, 0xDF000008);
         SetUint32(B, LIST_LENGTH, static_cast<UINT32>(B.size()));
       }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<UINT8> List = TestFontPackageList(u'A', u'B');
    // Guards the offsets the cases rely on: the end package header must sit at END_PACKAGE with a
    // length of 4.
    ASSERT_EQ(GetUint32(List, END_PACKAGE), 0xDF000004u);
    Case.Break(List);
    // Preset to a non-null value so the test can see that a refused call leaves it untouched.
    EFI_HII_HANDLE Handle = reinterpret_cast<EFI_HII_HANDLE>(0x1234);

    EXPECT_EQ(New(List, &Handle), EFI_INVALID_PARAMETER);

    EXPECT_EQ(Handle, reinterpret_cast<EFI_HII_HANDLE>(0x1234));
    EXPECT_EQ(Database.GlyphCount(), 0u);
    EXPECT_TRUE(Database.Handles().empty());
    EXPECT_EQ(Database.NewPackageListCalls().back().Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(Database.NewPackageListCalls().back().Handle, nullptr);
  }
}

TEST_F(HiiDatabaseTest, RefusesNullListOrHandle) {
  const std::vector<UINT8> List = TestFontPackageList(u'A', u'B');
  EFI_HII_HANDLE Handle = nullptr;
  // A null list and a null handle pointer are each refused, and both calls are still recorded.
  EXPECT_EQ(Database.Protocol()->NewPackageList(Database.Protocol(), nullptr, nullptr, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(New(List, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Database.GlyphCount(), 0u);
  EXPECT_EQ(Database.NewPackageListCalls().size(), 2u);
}

TEST_F(HiiDatabaseTest, LaterGlyphsOverrideEarlierOnesUntilTheirListIsRemoved) {
  // Every row is 0x18, so column 3 is lit and column 2 is dark, unlike the test font's A.
  NarrowGlyphBits Bar{u'A', {}, 0};
  Bar.Rows.fill(0x18);
  const EFI_GUID OverrideGuid = {0x0A0B0C0D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EFI_HII_HANDLE First = nullptr, Second = nullptr;
  ASSERT_EQ(New(TestFontPackageList(u'A', u'B'), &First), EFI_SUCCESS);
  ASSERT_EQ(New(PackageList(OverrideGuid, {SimpleFontPackage({Bar})}), &Second), EFI_SUCCESS);
  EXPECT_NE(First, Second);
  EXPECT_TRUE(Database.FindGlyph(u'A')->At(3, 0));
  EXPECT_FALSE(Database.FindGlyph(u'A')->At(2, 0));

  EFI_HANDLE Driver = reinterpret_cast<EFI_HANDLE>(1);
  // Driver is preset to 1 and must come back null, since the second list was registered without a
  // driver handle.
  EXPECT_EQ(Database.Protocol()->GetPackageListHandle(Database.Protocol(), Second, &Driver), EFI_SUCCESS);
  EXPECT_EQ(Driver, nullptr);
  UINTN Size = 0;
  // A null buffer of size 0 reports the room needed for the two registered handles.
  EXPECT_EQ(
      Database.Protocol()->ListPackageLists(Database.Protocol(), EFI_HII_PACKAGE_SIMPLE_FONTS, nullptr, &Size, nullptr),
      EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HII_HANDLE));

  // The first removal succeeds and the second finds nothing. The test font's A shows again.
  EXPECT_EQ(Database.Protocol()->RemovePackageList(Database.Protocol(), Second), EFI_SUCCESS);
  EXPECT_EQ(Database.Protocol()->RemovePackageList(Database.Protocol(), Second), EFI_NOT_FOUND);
  ExpectTestGlyph(u'A', false);
  EXPECT_EQ(Database.Handles(), std::vector<EFI_HII_HANDLE>{First});
}

TEST_F(HiiDatabaseTest, InjectedFailureRegistersNothing) {
  // Only the first NewPackageList fails. The retry succeeds and registers the two glyphs.
  platform.faults.Fail("NewPackageList", 1, EFI_OUT_OF_RESOURCES);
  const std::vector<UINT8> List = TestFontPackageList(u'A', u'B');
  EFI_HII_HANDLE Handle = nullptr;

  EXPECT_EQ(New(List, &Handle), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(Database.GlyphCount(), 0u);
  EXPECT_EQ(New(List, &Handle), EFI_SUCCESS);
  EXPECT_EQ(Database.GlyphCount(), 2u);

  ASSERT_EQ(Database.NewPackageListCalls().size(), 2u);
  EXPECT_EQ(Database.NewPackageListCalls()[0].Status, EFI_OUT_OF_RESOURCES);
  // The failed call still records the bytes it was given.
  EXPECT_EQ(Database.NewPackageListCalls()[0].Bytes, List);
}

// Counts signals in the int passed as the event's context.
void EFIAPI CountNotify(EFI_EVENT, VOID* Context) { ++*static_cast<int*>(Context); }

TEST_F(HiiDatabaseTest, InstallingTheProtocolNotifiesItsWatchers) {
  int Notified = 0;
  EFI_EVENT Event = nullptr;
  VOID* Registration = nullptr;
  ASSERT_EQ(platform.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Notified, &Event),
            EFI_SUCCESS);
  ASSERT_EQ(platform.BootServices()->RegisterProtocolNotify(&EFI_HII_DATABASE_PROTOCOL_GUID, Event, &Registration),
            EFI_SUCCESS);

  EFI_HANDLE Handle = nullptr;
  // Installing the protocol must signal the event registered for its GUID exactly once and put the
  // protocol on the new handle.
  ASSERT_EQ(Database.Install(&Handle), EFI_SUCCESS);

  EXPECT_EQ(Notified, 1);
  EXPECT_EQ(platform.Find(Handle, EFI_HII_DATABASE_PROTOCOL_GUID), Database.Protocol());
  platform.BootServices()->CloseEvent(Event);
}

TEST_F(HiiDatabaseTest, ServicesNotModelledAreReportedByName) {
  // UpdatePackageList is not modelled. It returns EFI_UNSUPPORTED and records a misuse naming it,
  // which is then cleared as expected.
  EXPECT_EQ(Database.Protocol()->UpdatePackageList(Database.Protocol(), nullptr, nullptr), EFI_UNSUPPORTED);
  ASSERT_EQ(platform.Misuses().size(), 1u);
  EXPECT_THAT(platform.Misuses()[0], ::testing::HasSubstr("UpdatePackageList"));
  platform.Misuses().clear();
}

}  // namespace
}  // namespace host
