// Text modes: the map of text modes onto a device's graphics modes, the
// Setup resolution option, QueryMode and SetMode with the line buffer.
#include <array>

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

// ---- The mode map ---------------------------------------------------------------------
struct TextModeOnDevice {
  bool Valid;
  UINTN Columns;
  UINTN Rows;
  UINT32 GraphicsMode;
  UINT32 OriginX;
  UINT32 OriginY;
  EFI_STATUS SetModeStatus = EFI_SUCCESS;  // the mode is entered either way
};
constexpr TextModeOnDevice NotValid = {false, 0, 0, 0, 0, 0};

struct ModeMapCase {
  const char* Name;
  std::vector<host::GraphicsMode> Modes;
  EFI_STATUS StartStatus;
  std::array<TextModeOnDevice, 4> TextModes;
  friend void PrintTo(const ModeMapCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class ModeMap : public ConsoleScenario, public ::testing::WithParamInterface<ModeMapCase> {};

TEST_P(ModeMap, MapsTheFourTextModesOntoTheDevicesGraphicsModes) {
  const ModeMapCase& Case = GetParam();
  Board(Case.Modes);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  ASSERT_EQ(Start(Controller), Case.StartStatus);
  if (EFI_ERROR(Case.StartStatus)) {
    EXPECT_EQ(Device(), nullptr);
    EXPECT_TRUE(platform.Opens(Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID).empty());
    EXPECT_EQ(platform.pool.LiveCount(), 0u);
    return;
  }

  EXPECT_EQ(Mode().MaxMode, 4);
  for (UINTN Number = 0; Number < 4; ++Number) {
    SCOPED_TRACE(testing::Message() << "text mode " << Number);
    const TextModeOnDevice& Expected = Case.TextModes[Number];
    UINTN Columns = 0;
    UINTN Rows = 0;
    // The device record's map says so in its own terms: 1 or 0.
    EXPECT_EQ(Device()->ModeMap[Number].Valid, Expected.Valid ? 1 : 0);
    if (!Expected.Valid) {
      EXPECT_EQ(QueryMode(Number, &Columns, &Rows), EFI_UNSUPPORTED);
      EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, Number), EFI_UNSUPPORTED);
      continue;
    }
    ASSERT_EQ(QueryMode(Number, &Columns, &Rows), EFI_SUCCESS);
    EXPECT_EQ(Columns, Expected.Columns);
    EXPECT_EQ(Rows, Expected.Rows);
    ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, Number), Expected.SetModeStatus);
    EXPECT_EQ(Mode().Mode, INT32(Number));
    EXPECT_EQ(Gop->CurrentMode(), Expected.GraphicsMode);
    EXPECT_EQ(Device()->OriginX, Expected.OriginX);
    EXPECT_EQ(Device()->OriginY, Expected.OriginY);
  }
  UINTN Columns = 0;
  UINTN Rows = 0;
  EXPECT_EQ(QueryMode(4, &Columns, &Rows), EFI_UNSUPPORTED);
  EXPECT_EQ(QueryMode(~UINTN{0}, &Columns, &Rows), EFI_UNSUPPORTED);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ModeMap,
    ::testing::Values(
        ModeMapCase{"Offers640x480And800x600And1024x768",
                    MODES640_800_1024,
                    EFI_SUCCESS,
                    {{{true, 80, 25, 1, 80, 62}, NotValid, {true, 100, 31, 1, 0, 5}, {true, 128, 40, 2, 0, 4}}}},
        ModeMapCase{"Offers1024x768Only",
                    {{1024, 768}},
                    EFI_SUCCESS,
                    {{{true, 80, 25, 0, 192, 146}, NotValid, NotValid, {true, 128, 40, 0, 0, 4}}}},
        ModeMapCase{"Offers640x480And1024x768",
                    {{640, 480}, {1024, 768}},
                    EFI_SUCCESS,
                    {{{true, 80, 25, 0, 0, 2}, NotValid, NotValid, {true, 128, 40, 1, 0, 4}}}},
        ModeMapCase{"AllModesBelow640x475", {{640, 400}, {320, 200}, {1024, 470}}, EFI_UNSUPPORTED, {}},
        ModeMapCase{"NoGraphicsModeAtAll", {}, EFI_UNSUPPORTED, {}},
        // The exact search for 800x600 passes over a mode of that width
        // but another height.
        ModeMapCase{"Offers800x480Beside800x600",
                    {{800, 480}, {800, 600}},
                    EFI_SUCCESS,
                    {{{true, 80, 25, 1, 80, 62}, NotValid, {true, 100, 31, 1, 0, 5}, {true, 100, 31, 1, 0, 5}}}},
        ModeMapCase{"TwoModesOfTheLargestResolution",
                    {{1024, 768}, {800, 600}, {1024, 768}},
                    EFI_SUCCESS,
                    {{{true, 80, 25, 1, 80, 62}, NotValid, {true, 100, 31, 1, 0, 5}, {true, 128, 40, 2, 0, 4}}}},
        ModeMapCase{"Offers1600x900Then1280x1024",
                    {{1600, 900}, {1280, 1024}},
                    EFI_SUCCESS,
                    {{{true, 80, 25, 0, 480, 212}, {true, 80, 50, 1, 320, 37}, NotValid, {true, 200, 47, 0, 0, 3}}}},
        // The largest-mode search can end on a mode less than a cell high or
        // wide; mode 3 then has no row or no column and is not a mode.
        ModeMapCase{"LargestModeTooLowForOneRowGivesNoMode3",
                    {{1646, 16}, {1600, 900}},
                    EFI_SUCCESS,
                    {{{true, 80, 25, 1, 480, 212}, NotValid, NotValid, NotValid}}},
        ModeMapCase{"LargestModeTooNarrowForOneColumnGivesNoMode3",
                    {{5, 1100}, {640, 480}},
                    EFI_SUCCESS,
                    {{{true, 80, 25, 1, 0, 2}, NotValid, NotValid, NotValid}}},
        // An add-in card's driver may report any size. Mode 3 takes a mode
        // 226,050,912 pixels wide: 28,256,364 columns, whose line buffer
        // (56 MB) the pool cannot hold; the mode is entered all the same.
        ModeMapCase{"Offers226050912PixelsWide",
                    {{800, 600}, {226050912, 600}},
                    EFI_SUCCESS,
                    {{{true, 80, 25, 0, 80, 62},
                      NotValid,
                      {true, 100, 31, 0, 0, 5},
                      {true, 28256364, 31, 1, 0, 5, EFI_OUT_OF_RESOURCES}}}},
        // And one 0xFFFFFFFF pixels high, with scan lines longer than its rows.
        ModeMapCase{
            "Offers0xFFFFFFFFPixelsHigh",
            {{800, 600, 832}, {1024, 0xFFFFFFFF, 1280}},
            EFI_SUCCESS,
            {{{true, 80, 25, 0, 80, 62}, NotValid, {true, 100, 31, 0, 0, 5}, {true, 128, 226050910, 1, 0, 2}}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- The Setup option ------------------------------------------------------------------
std::vector<UINT8> SetupVariable(UINT8 Option, size_t Size = 454) {
  std::vector<UINT8> Data(Size, 0);
  if (Size > 11) Data[11] = Option;
  return Data;
}

struct SetupCase {
  const char* Name;
  std::vector<host::GraphicsMode> Modes;
  std::vector<UINT8> Setup;
  // Mode 0 at the next Start.
  UINT32 Width;
  UINT32 Height;
  UINT32 OriginX;
  UINT32 OriginY;
};

class SetupOption : public ConsoleScenario, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupOption, ChoosesMode0sResolutionForTheNextStart) {
  const SetupCase& Case = GetParam();
  Board(Case.Modes);
  platform.SetVariable(u"Setup", SetupVariableGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                       Case.Setup);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  // The Start that reads the option keeps the mode map it built before.
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_EQ(Gop->Width(), 800u);
  EXPECT_EQ(Device()->OriginX, 80u);
  EXPECT_EQ(Device()->OriginY, 62u);

  ASSERT_EQ(Disconnect(), EFI_SUCCESS);
  ASSERT_EQ(Connect(), EFI_SUCCESS);

  EXPECT_EQ(Gop->Width(), Case.Width);
  EXPECT_EQ(Gop->Height(), Case.Height);
  EXPECT_EQ(Device()->OriginX, Case.OriginX);
  EXPECT_EQ(Device()->OriginY, Case.OriginY);
  UINTN Columns = 0;
  UINTN Rows = 0;
  ASSERT_EQ(QueryMode(0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 80u);
  EXPECT_EQ(Rows, 25u);
}

const std::vector<host::GraphicsMode> MODES1280_800_1024 = {{1280, 1024}, {800, 600}, {1024, 768}};

INSTANTIATE_TEST_SUITE_P(
    Options, SetupOption,
    ::testing::Values(
        SetupCase{"Option1TakesTheLargestResolution", MODES1280_800_1024, SetupVariable(1), 1280, 1024, 320, 274},
        SetupCase{"Option2Takes1024x768", MODES1280_800_1024, SetupVariable(2), 1024, 768, 192, 146},
        SetupCase{"Option3Takes1680x1050", {{800, 600}, {1680, 1050}}, SetupVariable(3), 1680, 1050, 520, 287},
        SetupCase{
            "Option2Without1024x768FallsBack", {{1280, 1024}, {800, 600}}, SetupVariable(2), 1280, 1024, 320, 274},
        // A largest mode too large for the table's signed resolutions
        // leaves mode 0 on 800x600 (taken as -1, it would ask for any mode
        // of at least 640x475 and take 1280x1024).
        SetupCase{"Option1WithAModeOf2To31PixelsChangesNothing",
                  {{1280, 1024}, {800, 600}, {0x80000000, 0xFFFFFFFF}},
                  SetupVariable(1),
                  800,
                  600,
                  80,
                  62},
        // Too large one way only: each of the two bounds refuses it alone.
        SetupCase{"Option1WithAModeOf2To31PixelsWideChangesNothing",
                  {{1280, 1024}, {800, 600}, {0x80000000, 1200}},
                  SetupVariable(1),
                  800,
                  600,
                  80,
                  62},
        SetupCase{"Option1WithAModeOf2To31PixelsHighChangesNothing",
                  {{1280, 1024}, {800, 600}, {1600, 0x80000000}},
                  SetupVariable(1),
                  800,
                  600,
                  80,
                  62},
        SetupCase{"Option0ChangesNothing", MODES1280_800_1024, SetupVariable(0), 800, 600, 80, 62},
        SetupCase{"Option4ChangesNothing", MODES1280_800_1024, SetupVariable(4), 800, 600, 80, 62},
        SetupCase{"VariableOf455BytesIsIgnored", MODES1280_800_1024, SetupVariable(2, 455), 800, 600, 80, 62},
        SetupCase{"VariableOf12BytesIsRead", MODES1280_800_1024, SetupVariable(2, 12), 1024, 768, 192, 146},
        SetupCase{"VariableOf11BytesCarriesNoOption", MODES1280_800_1024, SetupVariable(2, 11), 800, 600, 80, 62}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Option 1 on a controller whose largest mode, 1024x480, is wider than
// mode 0's 800x600 but lower: mode 0 keeps its resolution, so the next Start
// falls back to the first mode of at least 640x475 again (taken, the largest
// mode would have moved mode 0 to 1024x480).
class SetupOptionOnALowMode : public ConsoleScenario {};

TEST_F(SetupOptionOnALowMode, Option1WithTheLargestModeLowerThan600ChangesNothing) {
  Board({{640, 480}, {1024, 480}});
  platform.SetVariable(u"Setup", SetupVariableGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                       SetupVariable(1));
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(Disconnect(), EFI_SUCCESS);

  ASSERT_EQ(Connect(), EFI_SUCCESS);

  EXPECT_EQ(Gop->Width(), 640u);
  EXPECT_EQ(Gop->Height(), 480u);
  EXPECT_EQ(Device()->OriginX, 0u);
  EXPECT_EQ(Device()->OriginY, 2u);
}

// Option 1 compares resolutions in both directions: a mode only becomes the
// best when it is larger both ways, and mode 0 never gets a resolution
// smaller than its own in either direction.
struct BestResolutionCase {
  const char* Name;
  std::vector<host::GraphicsMode> Modes;
  INT32 Width;  // mode 0's resolution before, as an earlier Start left it
  INT32 Height;
  INT32 NewWidth;  // and after
  INT32 NewHeight;
  friend void PrintTo(const BestResolutionCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

// ApplySetupResolution and the text mode table are the console's own.
class BestResolution : public HostBuildOnly<ConsoleScenario>,
                       public ::testing::WithParamInterface<BestResolutionCase> {};

TEST_P(BestResolution, Option1) {
  const BestResolutionCase& Case = GetParam();
  StartConsole(Case.Modes);
  platform.SetVariable(u"Setup", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, SetupVariable(1));
  TextModeTable[0].HorizontalResolution = Case.Width;
  TextModeTable[0].VerticalResolution = Case.Height;

  ApplySetupResolution(Device());

  EXPECT_EQ(TextModeTable[0].HorizontalResolution, Case.NewWidth);
  EXPECT_EQ(TextModeTable[0].VerticalResolution, Case.NewHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BestResolution,
    ::testing::Values(
        // 1600x1024 is wider than 1280x1024 but no taller: 1280x1024 stays the best.
        BestResolutionCase{"BestIsLargerBothWays", {{1280, 1024}, {1600, 1024}}, 800, 600, 1280, 1024},
        BestResolutionCase{"BestSmallerBothWaysChangesNothing", {{800, 600}, {1280, 1024}}, 1680, 1050, 1680, 1050},
        BestResolutionCase{"BestNarrowerChangesNothing", {{800, 600}, {1280, 1024}}, 1400, 900, 1400, 900},
        BestResolutionCase{"BestLowerChangesNothing", {{800, 600}, {1280, 1024}}, 1024, 1050, 1024, 1050}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Leaves Value in the stack below the caller, where the console's buffer
// for the variable will lie, so that reading past the end of a short
// variable would find an option there.
__attribute__((noinline)) void FillStack(UINT8 Value) {
  volatile UINT8 Area[32 * 1024];
  for (auto& Byte : Area) Byte = Value;
}

using ShortSetupVariable = HostBuildOnly<ConsoleScenario>;

TEST_F(ShortSetupVariable, CarriesNoOption) {
  StartConsole(MODES1280_800_1024);
  platform.SetVariable(u"Setup", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, SetupVariable(0, 11));
  GC_DEVICE* Console = Device();

  FillStack(2);
  ApplySetupResolution(Console);

  EXPECT_EQ(TextModeTable[0].HorizontalResolution, 800);
  EXPECT_EQ(TextModeTable[0].VerticalResolution, 600);
}

// The second controller lives as long as the fixture: the image's view of
// its graphics output is kept up to date until the end.
class SetupOptionOnASecondController : public ConsoleScenario {
 protected:
  host::GraphicsOutput Second{MODES1280_800_1024};
};

TEST_F(SetupOptionOnASecondController, AppliesToControllersStartedLater) {
  StartConsole(MODES1280_800_1024);
  platform.SetVariable(u"Setup", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, SetupVariable(2));
  EFI_HANDLE SecondController = nullptr;
  ASSERT_EQ(Second.Install(&SecondController, platform.MakeDevicePath({{0x01, 0x01, 6, 0, 0, 3}})), EFI_SUCCESS);

  // The first controller's restart reads the option; the second is started after it.
  ASSERT_EQ(Disconnect(), EFI_SUCCESS);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_EQ(Gop->Width(), 800u);
  ASSERT_EQ(platform.BootServices()->ConnectController(SecondController, nullptr, nullptr, FALSE), EFI_SUCCESS);

  EXPECT_EQ(Second.Width(), 1024u);
  EXPECT_EQ(platform.BootServices()->DisconnectController(SecondController, nullptr, nullptr), EFI_SUCCESS);
}

// ---- SetMode ------------------------------------------------------------------------------
using ModeSwitch = ConsoleScenario;

TEST_F(ModeSwitch, ToTheCurrentModeClearsWithoutSwitchingTheGraphicsMode) {
  StartConsole(MODES640_800_1024);
  Gop->Paint(80, 62, 640, 475, Marker);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 7, 4), EFI_SUCCESS);
  Gop->ClearCalls();

  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 0), EFI_SUCCESS);

  EXPECT_TRUE(Gop->CallsOf(host::GopOperation::SetMode).empty());
  EXPECT_EQ(Device()->OriginX, 80u);
  EXPECT_EQ(Device()->OriginY, 62u);
  EXPECT_EQ(Mode().CursorColumn, 0);
  EXPECT_EQ(Mode().CursorRow, 0);
  EXPECT_TRUE(Mode().CursorVisible);
  EXPECT_EQ(RectangleDiffers(BarX(0), BarY(0), 8, 3, White), "");
  EXPECT_EQ(RectangleDiffers(80 + 8, 62, 640 - 8, 475, Black), "");
}

// The line buffer as the pool shows it: the one live block that is the
// line buffer, by its size in characters.
TEST_F(ModeSwitch, WiderModeReplacesTheLineBufferNarrowerModeReusesIt) {
  StartConsole(MODES640_800_1024);
  auto LineBufferBlock = [&]() -> VOID* {
    for (VOID* Block : platform.pool.Leaks())
      if (IsLineBuffer(Block)) return Block;
    return nullptr;
  };
  VOID* Narrow = LineBufferBlock();
  ASSERT_NE(Narrow, nullptr);
  EXPECT_EQ(platform.pool.Find(Narrow)->Size, 81 * sizeof(CHAR16));
  const size_t Allocations = platform.pool.AllocationCount();

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 3), EFI_SUCCESS);
  VOID* Wide = LineBufferBlock();
  ASSERT_NE(Wide, nullptr);
  EXPECT_EQ(platform.pool.Find(Wide)->Size, 129 * sizeof(CHAR16));
  EXPECT_FALSE(platform.pool.Owns(Narrow)) << "the narrow buffer is freed";
  EXPECT_EQ(platform.pool.AllocationCount(), Allocations + 1);

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 0), EFI_SUCCESS);
  EXPECT_EQ(LineBufferBlock(), Wide);
  EXPECT_EQ(platform.pool.AllocationCount(), Allocations + 1);
  EXPECT_EQ(platform.pool.LiveCount(), 4u);  // device, mode record, mode map, line buffer
}

TEST_F(ModeSwitch, GraphicsModeRefusedLeavesTheTextModeAndHidesTheCursor) {
  StartConsole(MODES640_800_1024);
  platform.faults.Fail("SetMode", 1, EFI_DEVICE_ERROR);

  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 3), EFI_DEVICE_ERROR);

  EXPECT_EQ(Mode().Mode, 0);
  EXPECT_EQ(Device()->Columns, 80u);
  EXPECT_EQ(Device()->OriginX, 80u);
  EXPECT_FALSE(Mode().CursorVisible);
  EXPECT_EQ(RectangleDiffers(BarX(0), BarY(0), 8, 3, Black), "");
}

// Mode 3 needs a larger line buffer than mode 0's 81 cells (80 columns and
// the terminating 0) and cannot get one: the mode is set, the old buffer
// stays, and strings are refused until a mode that fits is set. Mode 3 of
// 81 columns fits the 81 cells all but the terminating 0.
struct BufferKeptCase {
  const char* Name;
  std::vector<host::GraphicsMode> Modes;
  UINT32 Mode3Columns;
};

class LineBufferKept : public ModeSwitch, public ::testing::WithParamInterface<BufferKeptCase> {};

TEST_P(LineBufferKept, AllocationFailingLeavesTheModeSetAndTheOldBuffer) {
  StartConsole(GetParam().Modes);
  const std::vector<VOID*> Before = platform.pool.Leaks();
  platform.faults.Fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 3), EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(Mode().Mode, 3);
  EXPECT_EQ(Device()->Columns, GetParam().Mode3Columns);
  EXPECT_EQ(platform.pool.Leaks(), Before) << "the 80-column buffer stays until a larger one is had";
  EXPECT_EQ(Output(u"a"), EFI_UNSUPPORTED) << "a row of mode 3 and its terminating 0 do not fit it";
  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 0), EFI_SUCCESS);
  EXPECT_EQ(platform.pool.Leaks(), Before) << "80 columns fit the buffer kept";
  EXPECT_EQ(Output(u""), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineBufferKept,
                         ::testing::Values(BufferKeptCase{"Mode3Of128Columns", MODES640_800_1024, 128},
                                           BufferKeptCase{"Mode3OneColumnWider", {{648, 600}}, 81}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ModeSwitch, UnknownOrInvalidModeChangesNothing) {
  StartConsole(MODES640_800_1024);
  Gop->ClearCalls();

  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 4), EFI_UNSUPPORTED);

  EXPECT_EQ(Mode().Mode, 0);
  EXPECT_TRUE(Mode().CursorVisible);
  EXPECT_TRUE(Gop->Calls().empty());
}

// Counts the calls that reach the text output's ClearScreen member.
int ClearScreenCalls = 0;
EFI_TEXT_CLEAR_SCREEN BuiltInClearScreen = nullptr;
EFI_STATUS EFIAPI CountingClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  ++ClearScreenCalls;
  return host::CallModule(BuiltInClearScreen, This);
}
// Replaced clear steps, passing on to the console's own.
GC_CLEAR_WORKER BuiltInClearWorker = nullptr;
int ReplacementClearWorkerCalls = 0;
VOID EFIAPI ReplacementClearWorker(GC_DEVICE* Device) {
  ++ReplacementClearWorkerCalls;
  host::CallModule(BuiltInClearWorker, Device);
}

TEST_F(ModeSwitch, ClearsThroughTheTextOutputOnlyWhenTheGraphicsModeStays) {
  StartConsole(MODES640_800_1024);
  ClearScreenCalls = 0;
  BuiltInClearScreen = TextOut()->ClearScreen;
  TextOut()->ClearScreen = Module->Callable(&CountingClearScreen, "counting ClearScreen");

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 2), EFI_SUCCESS);  // same graphics mode as mode 0
  EXPECT_EQ(ClearScreenCalls, 1);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 3), EFI_SUCCESS);  // built-in worker, called directly
  EXPECT_EQ(ClearScreenCalls, 1);
  EXPECT_EQ(Gop->CurrentMode(), 2u);
}

// A replaced worker clears a graphics mode switch, and the new text mode
// keeps its graphics mode: ClearScreen, still on the previous text mode,
// would have switched the graphics output back to 1024x768.
TEST_F(ModeSwitch, ReplacedClearWorkerClearsTheSwitchWithoutUndoingIt) {
  StartConsole(MODES640_800_1024);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 3), EFI_SUCCESS);
  ASSERT_EQ(Gop->CurrentMode(), 2u);
  ReplacementClearWorkerCalls = 0;
  BuiltInClearWorker = Device()->ClearWorker;
  Device()->ClearWorker = Module->Callable(&ReplacementClearWorker, "replacement ClearWorker");

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 0), EFI_SUCCESS);

  EXPECT_EQ(ReplacementClearWorkerCalls, 1);
  EXPECT_EQ(Gop->CurrentMode(), 1u);  // 800x600, mode 0's graphics mode
  EXPECT_EQ(Mode().Mode, 0);
  EXPECT_EQ(Device()->OriginX, 80u);
  EXPECT_EQ(Device()->OriginY, 62u);
}

// Another agent switched the graphics output to the graphics mode the new
// text mode uses: the mode is not switched again, and the clear (through
// ClearScreen, built-in or replaced) must not take the graphics output back
// to the previous text mode's graphics mode.
class GraphicsModeAlreadySet : public ConsoleScenario, public ::testing::WithParamInterface<bool> {};

TEST_P(GraphicsModeAlreadySet, SetModeEndsOnTheNewModesGraphicsMode) {
  StartConsole(MODES640_800_1024);
  if (GetParam()) {
    BuiltInClearScreen = TextOut()->ClearScreen;
    TextOut()->ClearScreen = Module->Callable(&CountingClearScreen, "counting ClearScreen");
  }
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute, 0x1F), EFI_SUCCESS);  // white on blue
  ASSERT_EQ(Gop->Protocol()->SetMode(Gop->Protocol(), 2), EFI_SUCCESS);                // 1024x768

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 3), EFI_SUCCESS);

  EXPECT_EQ(Gop->CurrentMode(), 2u);
  EXPECT_EQ(Device()->Columns, 128u);
  EXPECT_EQ(Device()->Rows, 40u);
  EXPECT_EQ(Device()->OriginX, 0u);
  EXPECT_EQ(Device()->OriginY, 4u);
  EXPECT_EQ(RectangleDiffers(0, 4 + 19, 1024, 760 - 19, Blue), "");
  EXPECT_EQ(RectangleDiffers(BarX(0), BarY(0), 8, 3, White), "");
}

INSTANTIATE_TEST_SUITE_P(ClearScreen, GraphicsModeAlreadySet, ::testing::Values(false, true),
                         [](const auto& Info) { return std::string(Info.param ? "Replaced" : "BuiltIn"); });

// The new text area is cleared in the background colour, whichever way the
// mode changes; what lies outside it is left alone.
struct ClearCase {
  const char* Name;
  UINTN From;
  UINTN To;
  UINT32 X, Y, Width, Height;  // the new text area
  UINT32 ScreenWidth, ScreenHeight;
  bool Switches;  // the graphics mode changes
  friend void PrintTo(const ClearCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class NewTextArea : public ConsoleScenario, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(NewTextArea, IsClearedInTheBackgroundColour) {
  const ClearCase& Case = GetParam();
  StartConsole(MODES640_800_1024);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, Case.From), EFI_SUCCESS);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute, 0x1F), EFI_SUCCESS);  // white on blue
  Gop->Paint(0, 0, Gop->Width(), Gop->Height(), Marker);
  Gop->ClearCalls();

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, Case.To), EFI_SUCCESS);

  ASSERT_EQ(Gop->Width(), Case.ScreenWidth);
  ASSERT_EQ(Gop->Height(), Case.ScreenHeight);
  EXPECT_EQ(RectangleDiffers(Case.X, Case.Y, Case.Width, Case.Height, Blue), "");
  for (const auto& Call : Gop->Calls()) EXPECT_EQ(Call.Status, EFI_SUCCESS);
  // The border: blank after a graphics mode switch, untouched otherwise.
  const auto Border = Case.Switches ? Black : Marker;
  if (Case.Y > 0) EXPECT_EQ(RectangleDiffers(0, 0, Case.ScreenWidth, Case.Y, Border), "");
  if (Case.X > 0) EXPECT_EQ(RectangleDiffers(0, Case.Y, Case.X, Case.Height, Border), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, NewTextArea,
                         ::testing::Values(ClearCase{"SwitchToALargerScreen", 0, 3, 0, 4, 1024, 760, 1024, 768, true},
                                           ClearCase{"SwitchToASmallerScreen", 3, 0, 80, 62, 640, 475, 800, 600, true},
                                           ClearCase{"SameScreenLargerArea", 0, 2, 0, 5, 800, 589, 800, 600, false},
                                           ClearCase{"SameMode", 0, 0, 80, 62, 640, 475, 800, 600, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A replaced clear step that places the text area itself keeps its origin.
UINT32 PlacedOriginX = 0;
UINT32 PlacedOriginY = 0;
VOID EFIAPI PlacingClearWorker(GC_DEVICE* Device) {
  Device->OriginX = PlacedOriginX;
  Device->OriginY = PlacedOriginY;
  host::CallModule(BuiltInClearWorker, Device);
}

TEST_F(ModeSwitch, AnOriginTheReplacedClearStepSetSurvives) {
  StartConsole(MODES640_800_1024);
  BuiltInClearWorker = Device()->ClearWorker;
  Device()->ClearWorker = Module->Callable(&PlacingClearWorker, "placing ClearWorker");
  struct Step {
    UINTN Mode;
    UINT32 X, Y;
  };
  // The same mode (through ClearScreen), then a graphics mode switch.
  for (const Step& S : {Step{0, 16, 20}, Step{3, 0, 0}}) {
    PlacedOriginX = S.X;
    PlacedOriginY = S.Y;
    ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, S.Mode), EFI_SUCCESS);
    EXPECT_EQ(Device()->OriginX, S.X);
    EXPECT_EQ(Device()->OriginY, S.Y);
    EXPECT_EQ(RectangleDiffers(S.X, S.Y + 15, 8, 3, White), "") << "the cursor at the placed origin";
  }
}

TEST_F(ModeSwitch, KeepsAHiddenCursorHidden) {
  StartConsole(MODES640_800_1024);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, FALSE), EFI_SUCCESS);

  for (UINTN M : {0u, 3u}) {
    ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, M), EFI_SUCCESS);
    EXPECT_FALSE(Mode().CursorVisible);
    EXPECT_EQ(RectangleDiffers(BarX(0), BarY(0), 8, 3, Black), "");
  }
}

TEST_F(ModeSwitch, AnEqualSizeLineBufferIsReused) {
  StartConsole({{800, 600}, {1280, 1024}});
  const auto Blocks = platform.pool.Leaks();
  const size_t Allocations = platform.pool.AllocationCount();

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 1), EFI_SUCCESS);  // 80x50: 80 columns too

  EXPECT_EQ(platform.pool.Leaks(), Blocks);
  EXPECT_EQ(platform.pool.AllocationCount(), Allocations);
}

}  // namespace
}  // namespace console_test
