// The console across its life: every service its entry and Start call
// failing in turn (each boot ends with a working console or with nothing of
// it left), a hundred connections and disconnections, two controllers where
// one fails while the other draws, and a graphics mode switched underneath
// it by another agent.
#include <map>
#include <string>

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

// ---- Every service failing in turn ----------------------------------------------------------
// Releases the firmware refuses leave the memory, event or opening the
// firmware's; a driver can do nothing about them. The connection is the
// platform's own call.
const char* const NOT_FAILED[] = {"FreePool", "CloseEvent", "CloseProtocol", "ConnectController"};

bool Failed(const std::string& Service) {
  for (const char* Name : NOT_FAILED)
    if (Service == Name) return false;
  return true;
}

// One boot of the console's board on a platform of its own: a graphics
// controller, a firmware volume without a font file and the HII database
// with its font service, installed before the driver is loaded or just
// after; then the controller connected. With a service failing on its Nth
// call, the boot must end either with a console that draws, or with
// nothing of the console left: no protocol, opening, event or pool block,
// and (when the entry failed) nothing that leads into the unloaded driver.
struct ConsoleBoot {
  struct Fault {
    std::string Service;
    int Nth;
  };

  explicit ConsoleBoot(bool DatabaseFirst) : DatabaseFirst_(DatabaseFirst) {
    host::ResetModuleState();
    host::NameCoverageRunsByTest();
    platform.pool.SetCapacity(PoolBytes);
    description.GraphicsModes = {{800, 600}, {1024, 768}};
    EXPECT_EQ(graphics.InstallController(), EFI_SUCCESS);
    EXPECT_EQ(graphics.InstallFirmwareVolume(), EFI_SUCCESS);
    if (DatabaseFirst) EXPECT_EQ(graphics.InstallHii(), EFI_SUCCESS);
    host::ModuleOptions Options;
    Options.KeepEngine = true;
    module = std::make_unique<host::ModuleUnderTest>(
        platform, host::ModuleUnderTest::Image{MODULE_IMAGE_PATH, false}, GraphicConsoleDxeEntry, Options);
    if (module->IsImage()) module->Runner()->AttachSystemTable(platform);
  }

  // Loads the driver and connects the controller; the services they called,
  // by name, with their counts.
  std::map<std::string, int> Boot(const std::optional<Fault>& Failing) {
    const std::map<std::string, int> Before = platform.faults.CallCounts();
    if (Failing) platform.faults.Fail(Failing->Service, Failing->Nth, EFI_OUT_OF_RESOURCES);
    Loaded = module->Load(platform.NewImageHandle(), platform.SystemTable());
    if (!DatabaseFirst_) EXPECT_EQ(graphics.InstallHii(), EFI_SUCCESS);
    Connected = platform.BootServices()->ConnectController(graphics.Controller, nullptr, nullptr, FALSE);
    std::map<std::string, int> Called;
    for (const auto& [Name, Count] : platform.faults.CallCounts()) {
      const auto It = Before.find(Name);
      const int Earlier = It == Before.end() ? 0 : It->second;
      if (Count > Earlier) Called[Name] = Count - Earlier;
    }
    return Called;
  }

  // The boot ended with a console that draws, or with nothing of it.
  void ExpectWorkingOrNothingLeft() {
    auto* TextOut = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(
        platform.Find(graphics.Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
    if (TextOut != nullptr) {
      EXPECT_EQ(Connected, EFI_SUCCESS);
      EFI_STATUS Drawn = host::CallModule(TextOut->OutputString, TextOut, module->String(u"Hi"));
      // A console whose first SetMode failed draws once a caller's succeeds.
      if (Drawn == EFI_UNSUPPORTED) {
        EXPECT_EQ(host::CallModule(TextOut->SetMode, TextOut, UINTN{0}), EFI_SUCCESS);
        Drawn = host::CallModule(TextOut->OutputString, TextOut, module->String(u"Hi"));
      }
      EXPECT_TRUE(Drawn == EFI_SUCCESS || Drawn == EFI_WARN_UNKNOWN_GLYPH) << host::StatusText(Drawn);
      EXPECT_FALSE(graphics.gop->CallsOf(host::GopOperation::Blt).empty());
      EXPECT_EQ(platform.BootServices()->DisconnectController(graphics.Controller, nullptr, nullptr), EFI_SUCCESS);
    }
    // Whatever happened, nothing of a console stays on the controller now.
    EXPECT_EQ(platform.Find(graphics.Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID), nullptr);
    EXPECT_EQ(platform.Find(graphics.Controller, GC_LINE_DISPLAY_PROTOCOL_GUID), nullptr);
    for (const host::OpenRecord& Open : platform.Opens(graphics.Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID))
      EXPECT_NE(Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_OPEN_PROTOCOL_BY_DRIVER) << "left open by driver";
    if (EFI_ERROR(Loaded)) {
      EXPECT_TRUE(platform.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL_GUID).empty());
      EXPECT_TRUE(platform.HandlesWith(EFI_COMPONENT_NAME2_PROTOCOL_GUID).empty());
    }
    // The line buffer is the loaded driver's for good; no other block may stay.
    for (VOID* Block : platform.pool.Leaks())
      if (!EFI_ERROR(Loaded) && (module->IsImage() ? module->HeldInGlobals(Block) : Block == LineBuffer.Buffer))
        platform.pool.Keep(Block);
    host::ExpectScenarioEndedCleanly(platform);
  }

  bool DatabaseFirst_;
  host::Platform platform;
  host::BoardDescription description;
  host::GraphicsBoard graphics{platform, description};
  std::unique_ptr<host::ModuleUnderTest> module;
  EFI_STATUS Loaded = EFI_NOT_STARTED;
  EFI_STATUS Connected = EFI_NOT_STARTED;
};

// For the HII database present at load and installed just after it (the
// font event then waits for it): a boot without a failure names the
// services called; then each of them fails on each of its calls in turn.
TEST(ConsoleLifecycle, EachServiceOfTheEntryAndStartFailingInTurnLeavesAWorkingConsoleOrNothing) {
  for (const bool DatabaseFirst : {true, false}) {
    SCOPED_TRACE(DatabaseFirst ? "database present at load" : "database installed after load");
    std::map<std::string, int> Called;
    {
      ConsoleBoot Clean(DatabaseFirst);
      Called = Clean.Boot(std::nullopt);
      ASSERT_EQ(Clean.Loaded, EFI_SUCCESS);
      ASSERT_EQ(Clean.Connected, EFI_SUCCESS);
      Clean.ExpectWorkingOrNothingLeft();
    }
    ASSERT_TRUE(Called.count("InstallMultipleProtocolInterfaces") && Called.count("AllocatePool") &&
                Called.count("OpenProtocol"));
    int Cases = 0;
    for (const auto& [Service, Count] : Called) {
      if (!Failed(Service)) continue;
      for (int Nth = 1; Nth <= Count; ++Nth) {
        SCOPED_TRACE(Service + " failing on call " + std::to_string(Nth));
        ConsoleBoot Boot(DatabaseFirst);
        Boot.Boot(ConsoleBoot::Fault{Service, Nth});
        Boot.ExpectWorkingOrNothingLeft();
        ++Cases;
      }
    }
    EXPECT_GT(Cases, 20);
  }
}

// Two refusals at one load: no font event, then no driver binding. The entry
// fails and closes no event, since it never had one.
TEST(ConsoleLifecycle, EntryWithoutItsEventWhoseBindingIsRefusedClosesNoEvent) {
  ConsoleBoot Boot(true);
  Boot.platform.faults.Fail("CreateEvent", 1, EFI_OUT_OF_RESOURCES);
  Boot.Boot(ConsoleBoot::Fault{"InstallMultipleProtocolInterfaces", 1});
  EXPECT_EQ(Boot.Loaded, EFI_OUT_OF_RESOURCES);
  const std::map<std::string, int> Counts = Boot.platform.faults.CallCounts();
  EXPECT_EQ(Counts.count("CloseEvent") ? Counts.at("CloseEvent") : 0, 0);
  Boot.ExpectWorkingOrNothingLeft();
}

// ---- Connections ---------------------------------------------------------------------------------
class Connections : public TextConsoleScenario {};

// What the platform holds for the console: pool, events, handles, openings.
struct Holdings {
  UINTN PoolBytes;
  size_t PoolBlocks;
  size_t Events;
  size_t Handles;
  size_t Opens;
  bool operator==(const Holdings&) const = default;
};

TEST_F(Connections, AHundredConnectionsAndDisconnectionsGiveEverythingBack) {
  StartTextConsole({{800, 600}, {1024, 768}});
  ASSERT_EQ(Disconnect(), EFI_SUCCESS);
  const auto Now = [&] {
    return Holdings{platform.pool.LiveBytes(), platform.pool.LiveCount(), platform.OpenEvents().size(),
                    platform.HandleCount(), platform.Opens(Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID).size()};
  };
  const Holdings Before = Now();

  for (int Cycle = 0; Cycle < 100; ++Cycle) {
    ASSERT_EQ(Connect(), EFI_SUCCESS) << "cycle " << Cycle;
    ASSERT_EQ(Output(u"cycle\r\n"), EFI_SUCCESS) << "cycle " << Cycle;
    ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 3), EFI_SUCCESS) << "cycle " << Cycle;
    ASSERT_EQ(Disconnect(), EFI_SUCCESS) << "cycle " << Cycle;
  }

  // The line buffer grew once, for mode 3's 128 columns, in the first cycle.
  const Holdings After = Now();
  EXPECT_EQ(After.PoolBlocks, Before.PoolBlocks);
  EXPECT_EQ(After.PoolBytes, Before.PoolBytes + (128 - 80) * sizeof(CHAR16));
  EXPECT_EQ(After.Events, Before.Events);
  EXPECT_EQ(After.Handles, Before.Handles);
  EXPECT_EQ(After.Opens, Before.Opens);
}

// ---- Two controllers -------------------------------------------------------------------------------
// A second graphics controller beside the fixture's, on a device path of
// its own, with 800x600 and 1024x768 (mode 3 is 128x40 there).
class TwoConsoles : public TextConsoleScenario {
 protected:
  void SetUp() override {
    TextConsoleScenario::SetUp();
    if (IsSkipped()) return;
    StartTextConsole({{800, 600}});
    const std::vector<UINT8> Node = {0x01, 0x01, 6, 0, 0, 3};
    ASSERT_EQ(Second.Install(&SecondController, platform.MakeDevicePath({Node})), EFI_SUCCESS);
  }
  void TearDown() override {
    if (SecondText() != nullptr)
      EXPECT_EQ(platform.BootServices()->DisconnectController(SecondController, nullptr, nullptr), EFI_SUCCESS);
    TextConsoleScenario::TearDown();
  }

  EFI_STATUS ConnectSecond() {
    return platform.BootServices()->ConnectController(SecondController, nullptr, nullptr, FALSE);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* SecondText() {
    return static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(
        platform.Find(SecondController, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  }

  // The first console still draws: a word at its cursor's cell.
  void ExpectFirstConsoleDraws() {
    ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 0, 3), EFI_SUCCESS);
    EXPECT_EQ(Output(u"Still"), EFI_SUCCESS);
    EXPECT_EQ(TextDiffers(u"Still", 80, 62 + 3 * 19, White, Black), "");
  }

  host::GraphicsOutput Second{{{800, 600}, {1024, 768}}, 0};
  EFI_HANDLE SecondController = nullptr;
};

TEST_F(TwoConsoles, OneWhoseLineBufferCannotGrowLeavesTheOtherDrawing) {
  ASSERT_EQ(ConnectSecond(), EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Other = SecondText();
  ASSERT_NE(Other, nullptr);
  ASSERT_EQ(Output(u"pending"), EFI_SUCCESS);
  platform.faults.Fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(host::CallModule(Other->SetMode, Other, UINTN{3}), EFI_OUT_OF_RESOURCES);

  ExpectFirstConsoleDraws();
  EXPECT_EQ(host::CallModule(Other->OutputString, Other, Module->String(u"x")), EFI_UNSUPPORTED)
      << "128 columns do not fit the 80-column buffer";
  EXPECT_EQ(host::CallModule(Other->SetMode, Other, UINTN{0}), EFI_SUCCESS);
  EXPECT_EQ(host::CallModule(Other->OutputString, Other, Module->String(u"x")), EFI_SUCCESS);
}

TEST_F(TwoConsoles, OneWhoseStartFailsLeavesTheOtherDrawing) {
  for (const char* Service : {"AllocatePool", "OpenProtocol", "InstallMultipleProtocolInterfaces"}) {
    SCOPED_TRACE(Service);
    // Supported opens the graphics output too: the failure is Start's own.
    const int Nth = std::string(Service) == "OpenProtocol" ? 3 : 1;
    platform.faults.Fail(Service, Nth, EFI_OUT_OF_RESOURCES);

    EXPECT_NE(ConnectSecond(), EFI_SUCCESS);

    EXPECT_EQ(SecondText(), nullptr);
    ExpectFirstConsoleDraws();
  }
}

TEST_F(TwoConsoles, OneWhoseGraphicsModeIsRefusedLeavesTheOtherDrawing) {
  ASSERT_EQ(ConnectSecond(), EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Other = SecondText();
  platform.faults.Fail("SetMode", 1, EFI_DEVICE_ERROR);

  EXPECT_EQ(host::CallModule(Other->SetMode, Other, UINTN{3}), EFI_DEVICE_ERROR);

  ExpectFirstConsoleDraws();
}

// ---- A graphics mode switched underneath -------------------------------------------------------------
// The console in 80x25 on 800x600 (the text area from (80, 62) to (720,
// 537)) with its cursor on the last row; then another agent switches the
// controller to 640x480, below the text area's last rows.
class SwitchedUnderneath : public TextConsoleScenario {
 protected:
  void SetUp() override {
    TextConsoleScenario::SetUp();
    if (IsSkipped()) return;
    StartTextConsole({{800, 600}, {640, 480}});
    ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 0, 24), EFI_SUCCESS);
    ASSERT_EQ(Gop->SetMode(1), EFI_SUCCESS);
    Gop->ClearCalls();
  }

  size_t RefusedBlts() const {
    size_t Refused = 0;
    for (const host::GopCall& C : Gop->CallsOf(host::GopOperation::Blt)) Refused += EFI_ERROR(C.Status);
    return Refused;
  }
};

// The text, the scroll and the cursor are refused: the text is lost, and
// the caller is told so.
TEST_F(SwitchedUnderneath, OutputStringWhoseTextTheControllerRefusesReturnsDeviceError) {
  EXPECT_EQ(Output(u"Lost\r\n"), EFI_DEVICE_ERROR);

  EXPECT_GT(RefusedBlts(), 0u);
  EXPECT_EQ(Mode().CursorRow, 24) << "the cursor moves as it would have";
  EXPECT_EQ(Mode().CursorColumn, 0);
  EXPECT_TRUE(Mode().CursorVisible);
}

// Every other text output service keeps its status; those that clear the
// screen take the console's graphics mode back, after which the last row
// draws again.
class EveryService;
struct ServiceCase {
  const char* Name;
  EFI_STATUS (*Run)(EveryService&);
  EFI_STATUS Status;
  bool TakesModeBack;
  friend void PrintTo(const ServiceCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class EveryService : public SwitchedUnderneath, public ::testing::WithParamInterface<ServiceCase> {
 public:
  EFI_STATUS Text(EFI_TEXT_STRING EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::*Slot, const std::u16string& S) {
    return Call(Slot, Module->String(S));
  }
  template <typename Member, typename... A>
  EFI_STATUS Invoke(Member EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::*Slot, A... Arguments) {
    return Call(Slot, Arguments...);
  }
  EFI_STATUS Query() {
    UINTN Columns = 0, Rows = 0;
    return QueryMode(0, &Columns, &Rows);
  }
};

using Out = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
const ServiceCase SERVICE_CASES[] = {
    {"OutputStringOnTheFirstRow",
     [](EveryService& T) {
       T.Invoke(&Out::SetCursorPosition, UINTN{0}, UINTN{0});
       return T.Text(&Out::OutputString, u"Seen");
     },
     EFI_SUCCESS, false},
    {"TestString", [](EveryService& T) { return T.Text(&Out::TestString, u"ok"); },
     EFI_SUCCESS, false},
    {"QueryMode", [](EveryService& T) { return T.Query(); }, EFI_SUCCESS, false},
    {"SetAttribute",
     [](EveryService& T) { return T.Invoke(&Out::SetAttribute, UINTN{0x1E}); },
     EFI_SUCCESS, false},
    {"SetCursorPosition",
     [](EveryService& T) {
       return T.Invoke(&Out::SetCursorPosition, UINTN{5}, UINTN{24});
     },
     EFI_SUCCESS, false},
    {"EnableCursorOff",
     [](EveryService& T) { return T.Invoke(&Out::EnableCursor, BOOLEAN{FALSE}); },
     EFI_SUCCESS, false},
    {"ClearScreen", [](EveryService& T) { return T.Invoke(&Out::ClearScreen); },
     EFI_SUCCESS, true},
    {"SetModeToTheCurrentMode",
     [](EveryService& T) { return T.Invoke(&Out::SetMode, UINTN{0}); },
     EFI_SUCCESS, true},
    {"Reset",
     [](EveryService& T) { return T.Invoke(&Out::Reset, BOOLEAN{FALSE}); },
     EFI_SUCCESS, true},
};

TEST_P(EveryService, KeepsItsStatusAndTheModeComesBackWithAClear) {
  const ServiceCase& Case = GetParam();

  EXPECT_EQ(Case.Run(*this), Case.Status);

  EXPECT_EQ(Gop->CurrentMode(), Case.TakesModeBack ? 0u : 1u);
  if (Case.TakesModeBack) {
    ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 0, 24), EFI_SUCCESS);
    Gop->ClearCalls();
    EXPECT_EQ(Output(u"Back"), EFI_SUCCESS);
    EXPECT_EQ(RefusedBlts(), 0u);
    EXPECT_EQ(TextDiffers(u"Back", 80, 62 + 24 * 19, White, Black), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryService, ::testing::ValuesIn(SERVICE_CASES),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace console_test
