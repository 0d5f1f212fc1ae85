// The console's driver binding: which controllers it takes, what Start
// builds and installs (and undoes when a step fails), and Stop.
#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

// ---- Supported ---------------------------------------------------------------------
struct SupportedCase {
  // Each flag says whether the controller (or, for Font, the platform) has that piece before
  // Supported runs.
  const char* Name;
  bool GraphicsOutput;
  bool DevicePath;
  bool Font;
  // Another agent already holds the Graphics Output protocol open by driver when the console
  // checks.
  bool HeldByAnotherDriver;
  EFI_STATUS Status;
  friend void PrintTo(const SupportedCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class SupportedController : public ConsoleScenario, public ::testing::WithParamInterface<SupportedCase> {};

// Supported must return Case.Status and release any opening it made while testing the controller.
TEST_P(SupportedController, NeedsGraphicsOutputDevicePathAndFontService) {
  const SupportedCase& Case = GetParam();
  // A graphics device with a single 800 by 600 mode, installed on Controller only when the case
  // asks for it.
  host::GraphicsOutput Device({{800, 600}});
  if (Case.GraphicsOutput) ASSERT_EQ(Device.Install(&Controller), EFI_SUCCESS);
  if (Case.DevicePath) {
    ASSERT_EQ(platform.Install(&Controller, EFI_DEVICE_PATH_PROTOCOL_GUID, platform.MakeDevicePath({})), EFI_SUCCESS);
  }
  EFI_HANDLE FontHandle = nullptr;
  // The font service goes on a handle of its own, so the console must look it up separately from
  // the controller.
  if (Case.Font) ASSERT_EQ(platform.Install(&FontHandle, EFI_HII_FONT_PROTOCOL_GUID, &Font), EFI_SUCCESS);
  EFI_HANDLE OtherDriver = platform.NewImageHandle();
  VOID* Interface = nullptr;
  // An exclusive BY_DRIVER opening by another image makes the console's own opening attempt fail
  // with EFI_ACCESS_DENIED.
  if (Case.HeldByAnotherDriver) {
    ASSERT_EQ(platform.BootServices()->OpenProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Interface,
                                                    OtherDriver, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
  }
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  ASSERT_NE(Binding(), nullptr);
  // No remaining device path is passed.
  EXPECT_EQ(
      host::CallModule(Binding()->Supported, Binding(), Controller, static_cast<EFI_DEVICE_PATH_PROTOCOL*>(nullptr)),
      Case.Status);

  // The test opening is closed again; only the other driver's stays.
  EXPECT_EQ(platform.Opens(Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID).size(), Case.HeldByAnotherDriver ? 1u : 0u);
  EXPECT_TRUE(platform.Opens(Controller, EFI_DEVICE_PATH_PROTOCOL_GUID).empty());
  if (Case.HeldByAnotherDriver) {
    // Closed so that the fixture's teardown finds no openings left.
    platform.BootServices()->CloseProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, OtherDriver, Controller);
  }
  Controller = nullptr;  // no console was started on it
}

// A missing graphics output or device path gives EFI_UNSUPPORTED. A missing font service gives
// EFI_NOT_FOUND, and a graphics output held by another driver gives EFI_ACCESS_DENIED.
INSTANTIATE_TEST_SUITE_P(Controllers, SupportedController,
                         ::testing::Values(SupportedCase{"Complete", true, true, true, false, EFI_SUCCESS},
                                           SupportedCase{"NoGraphicsOutput", false, true, true, false, EFI_UNSUPPORTED},
                                           SupportedCase{"NoDevicePath", true, false, true, false, EFI_UNSUPPORTED},
                                           SupportedCase{"NoFontService", true, true, false, false, EFI_NOT_FOUND},
                                           SupportedCase{"GraphicsOutputHeldByAnotherDriver", true, true, true, true,
                                                         EFI_ACCESS_DENIED}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Start -----------------------------------------------------------------------------
using StartedConsole = ConsoleScenario;

TEST_F(StartedConsole, InstallsTextOutputAndLineDisplayInMode0WithTheCursorShown) {
  StartConsole(MODES640_800_1024);

  GC_DEVICE* Console = Device();
  // The line display interface installed on the controller is the one embedded in the device
  // record itself.
  EXPECT_EQ(platform.Find(Controller, GC_LINE_DISPLAY_PROTOCOL_GUID), &Console->LineDisplay);
  // The byte offset of that member in the record is pinned at 257, so any change to the members
  // before it fails here.
  EXPECT_EQ(reinterpret_cast<UINT8*>(&Console->LineDisplay) - reinterpret_cast<UINT8*>(Console), 257);
  const auto Opens = platform.Opens(Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
  ASSERT_EQ(Opens.size(), 1u);
  // The graphics output is opened exactly once, by the binding's own handle and exclusively.
  EXPECT_EQ(Opens[0].Agent, Binding()->DriverBindingHandle);
  EXPECT_EQ(Opens[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);

  EXPECT_EQ(Console->Signature, 0x54445348u);
  // The same signature, read as its four bytes in memory order.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Console->Signature), 4), "HSDT");
  EXPECT_EQ(Console->Reserved1, 1u);
  EXPECT_EQ(Console->Reserved2, 1u);
  EXPECT_EQ(UINT64{Console->Reserved4}, 0u);  // packed members are compared as copies
  // HostOf maps the module's pointers back to host objects. This shows the record holds the
  // controller's graphics output and the platform's font service.
  EXPECT_EQ(Module->HostOf(Console->GraphicsOutput), Gop->Protocol());
  EXPECT_EQ(Module->HostOf(Console->HiiFont), &Font);
  EXPECT_TRUE(IsConsoleFunction(GC_BLT_HOOK{Console->BltHook}, &DefaultBltHook));
  EXPECT_TRUE(IsConsoleFunction(GC_CLEAR_WORKER{Console->ClearWorker}, &DefaultClearWorker));

  EXPECT_EQ(Mode().MaxMode, 4);
  EXPECT_EQ(Mode().Mode, 0);
  // In UEFI text attributes, 0x0F is white on black.
  EXPECT_EQ(Mode().Attribute, 0x0F);
  EXPECT_EQ(Mode().CursorColumn, 0);
  EXPECT_EQ(Mode().CursorRow, 0);
  EXPECT_EQ(Mode().CursorVisible, TRUE);
  EXPECT_EQ(Gop->Width(), 800u);
  // After start the cursor bar is drawn in cell (0, 0): rows 15 to 17, at y 77 to 79, are white,
  // and row 18 stays black.
  EXPECT_EQ(RectangleDiffers(80, 62 + 15, 8, 3, White), "");
  EXPECT_EQ(RectangleDiffers(80, 62 + 18, 8, 1, Black), "");
}

TEST_F(StartedConsole, FirstSetModeFailingStillInstallsTheConsoleWithNoModeAndTheCursorHidden) {
  // Board sets up the controller without starting the console, so the fault can be armed between
  // loading and connecting.
  Board(MODES640_800_1024);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  // Only the first SetMode call fails. The caller's SetMode further down is the second call and
  // succeeds.
  platform.faults.Fail("SetMode", 1, EFI_DEVICE_ERROR);

  ASSERT_EQ(Connect(), EFI_SUCCESS);

  ASSERT_NE(Device(), nullptr);
  // A mode of -1 and zero geometry mark a console that has no text mode.
  EXPECT_EQ(Mode().Mode, -1);
  EXPECT_FALSE(Mode().CursorVisible);
  EXPECT_EQ(Mode().CursorColumn, 0);
  EXPECT_EQ(Mode().CursorRow, 0);
  EXPECT_EQ(Device()->Columns, 0u);
  EXPECT_EQ(Device()->Rows, 0u);
  EXPECT_EQ(Device()->OriginX, 0u);
  EXPECT_EQ(Device()->OriginY, 0u);
  // Nothing was drawn: no cursor was shown, so none was put back either.
  EXPECT_TRUE(Gop->CallsOf(host::GopOperation::Blt).empty());
  // With no mode there is no grid, so text output is refused.
  EXPECT_EQ(Output(u"a"), EFI_UNSUPPORTED);
  EXPECT_EQ(BlocksBesidesTheLineBuffer(), platform.pool.Leaks().size()) << "no line buffer yet";
  // A caller's SetMode brings it up.
  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 0), EFI_SUCCESS);
  EXPECT_EQ(Mode().Mode, 0);
}

struct UndoCase {
  const char* Name;
  const char* Service;
  const EFI_GUID* Guid;  // null: count every call of Service
  int Nth;               // 0: every call
  EFI_STATUS Injected;
  EFI_STATUS Status;
  friend void PrintTo(const UndoCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class StartStepFailing : public ConsoleScenario, public ::testing::WithParamInterface<UndoCase> {};

// Whichever step of Start fails, everything done before that step is undone.
TEST_P(StartStepFailing, LeavesNothingInstalledOpenOrAllocated) {
  const UndoCase& Case = GetParam();
  Board(MODES640_800_1024);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  // The count of live pool blocks after loading, taken before Start allocates anything.
  const size_t LiveBefore = platform.pool.Leaks().size();
  if (Case.Guid != nullptr) {
    platform.faults.FailGuid(Case.Service, *Case.Guid, Case.Nth, Case.Injected);
  } else {
    platform.faults.Fail(Case.Service, Case.Nth, Case.Injected);
  }

  // Start is called directly rather than by connecting, so that its own status is seen.
  EXPECT_EQ(Start(Controller), Case.Status);

  EXPECT_EQ(Device(), nullptr);
  EXPECT_EQ(platform.Find(Controller, GC_LINE_DISPLAY_PROTOCOL_GUID), nullptr);
  EXPECT_TRUE(platform.Opens(Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID).empty());
  // The line buffer, if the first mode was set, is the driver's for good.
  EXPECT_EQ(BlocksBesidesTheLineBuffer(), LiveBefore);
}

// Start's first three AllocatePool calls are the device record, the mode record and the mode map.
// Allocation and graphics-open failures come back as injected. A failed font lookup, a QueryMode
// that fails on every call, and a refused installation all become EFI_UNSUPPORTED.
INSTANTIATE_TEST_SUITE_P(
    Steps, StartStepFailing,
    ::testing::Values(
        UndoCase{"DeviceAllocation", "AllocatePool", nullptr, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
        UndoCase{"ModeRecordAllocation", "AllocatePool", nullptr, 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
        UndoCase{"ModeMapAllocation", "AllocatePool", nullptr, 3, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
        UndoCase{"GraphicsOutputOpen", "OpenProtocol", &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, 1, EFI_ACCESS_DENIED,
                 EFI_ACCESS_DENIED},
        UndoCase{"FontLocate", "LocateProtocol", &EFI_HII_FONT_PROTOCOL_GUID, 1, EFI_NOT_FOUND, EFI_UNSUPPORTED},
        UndoCase{"ModeMap", "QueryMode", nullptr, 0, EFI_DEVICE_ERROR, EFI_UNSUPPORTED},
        UndoCase{"Installation", "InstallMultipleProtocolInterfaces", &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, 1,
                 EFI_OUT_OF_RESOURCES, EFI_UNSUPPORTED}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Stop ------------------------------------------------------------------------------
using StoppedConsole = ConsoleScenario;

// Stop frees the device record and closes the graphics output, but it neither clears the screen
// nor frees the line buffer.
TEST_F(StoppedConsole, ReleasesEverythingButLeavesTheScreenAndTheLineBuffer) {
  StartConsole(MODES640_800_1024);
  const auto Screen = Gop->Framebuffer();

  EXPECT_EQ(Disconnect(), EFI_SUCCESS);

  EXPECT_EQ(Device(), nullptr);
  EXPECT_EQ(platform.Find(Controller, GC_LINE_DISPLAY_PROTOCOL_GUID), nullptr);
  EXPECT_TRUE(platform.Opens(Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID).empty());
  EXPECT_TRUE(Gop->Framebuffer() == Screen);
  ASSERT_EQ(platform.pool.Leaks().size(), 1u);
  EXPECT_TRUE(IsLineBuffer(platform.pool.Leaks()[0]));
  // The line buffer holds 81 CHAR16, one more than the 80 columns, which is 162 bytes.
  EXPECT_EQ(platform.pool.Find(platform.pool.Leaks()[0])->Size, 81 * sizeof(CHAR16));
}

using StopWithoutConsole = ConsoleScenario;

// Stop on a controller the console never started returns EFI_NOT_STARTED.
TEST_F(StopWithoutConsole, OnTheControllerReturnsNotStarted) {
  Board(MODES640_800_1024);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  ASSERT_NE(Binding(), nullptr);

  EXPECT_EQ(Stop(Controller), EFI_NOT_STARTED);
}

// When uninstalling the protocols is refused, Stop returns that status, keeps the graphics output
// open and leaves the device usable.
TEST_F(StoppedConsole, RefusedUninstallationLeavesTheConsoleWorking) {
  StartConsole(MODES640_800_1024);
  platform.faults.Fail("UninstallMultipleProtocolInterfaces", 1, EFI_ACCESS_DENIED);

  EXPECT_EQ(Stop(Controller), EFI_ACCESS_DENIED);

  ASSERT_NE(Device(), nullptr);
  EXPECT_EQ(platform.Opens(Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID).size(), 1u);
  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 3, 2), EFI_SUCCESS);
  // The console still draws: the bar has moved to cell (3, 2).
  EXPECT_EQ(RectangleDiffers(BarX(3), BarY(2), 8, 3, White), "");
}

}  // namespace
}  // namespace console_test
