// Every device model finds itself from This the one checked way
// (host/devices/model_of.h): a This that is not a live record of the
// model's protocol (a record the caller made, or another model's record) is
// refused with EFI_INVALID_PARAMETER and reported as a misuse naming the
// protocol and the member, and the model records nothing.
#include "host/devices/model_of.h"

#include <gmock/gmock.h>

#include <functional>

#include "host/client/console_recorder.h"
#include "host/devices/block_io_model.h"
#include "host/devices/console_input_model.h"
#include "host/devices/firmware_volume_model.h"
#include "host/devices/graphics_output_model.h"
#include "host/devices/hii_config_routing_model.h"
#include "host/devices/hii_database_model.h"
#include "host/devices/hii_font_model.h"
#include "host/devices/simple_file_system_model.h"
#include "host/devices/smbus2_model.h"
#include "host/platform/virtual_time.h"
#include "host/testing/platform_test.h"

namespace host {
namespace {

using ::testing::HasSubstr;

// A protocol record some caller made: the right shape, served by no model.
struct alignas(16) CallerRecord {
  UINT8 Bytes[512] = {};
};

struct Case {
  const char* Protocol;
  const char* Member;
  // Builds the model and calls Member with This (null: the caller's record);
  // Another is some other model's live record. Returns the status and
  // whether the model recorded the call.
  std::function<std::pair<EFI_STATUS, bool>(VOID* This)> Call;
  friend void PrintTo(const Case& Case, std::ostream* Out) { *Out << Case.Protocol << "." << Case.Member; }
};

const Case CASES[] = {
    {"EFI_GRAPHICS_OUTPUT_PROTOCOL", "SetMode",
     [](VOID* This) {
       GraphicsOutput Gop({{640, 480}});
       const EFI_STATUS S = Gop.Protocol()->SetMode(static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(This), 0);
       return std::pair{S, !Gop.Calls().empty()};
     }},
    {"EFI_BLOCK_IO_PROTOCOL", "ReadBlocks",
     [](VOID* This) {
       BlockIo Disk(512, 8, false);
       UINT8 Buffer[512];
       const EFI_STATUS S =
           Disk.Protocol()->ReadBlocks(static_cast<EFI_BLOCK_IO_PROTOCOL*>(This), 1, 0, sizeof Buffer, Buffer);
       return std::pair{S, !Disk.Calls().empty()};
     }},
    {"EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL", "ReadKeyStrokeEx",
     [](VOID* This) {
       VirtualClock Clock;
       ConsoleInput Keyboard(Clock);
       EFI_KEY_DATA Key{};
       const EFI_STATUS S =
           Keyboard.ProtocolEx()->ReadKeyStrokeEx(static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(This), &Key);
       return std::pair{S, !Keyboard.Calls().empty()};
     }},
    {"EFI_FIRMWARE_VOLUME2_PROTOCOL", "ReadSection",
     [](VOID* This) {
       FirmwareVolume Volume;
       VOID* Buffer = nullptr;
       UINTN Size = 0;
       UINT32 Authentication = 0;
       const EFI_GUID File{};
       const EFI_STATUS S = Volume.Protocol()->ReadSection(static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(This), &File,
                                                           EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication);
       return std::pair{S, !Volume.ReadSectionCalls().empty()};
     }},
    {"EFI_HII_DATABASE_PROTOCOL", "RemovePackageList",
     [](VOID* This) {
       HiiDatabase Database;
       const EFI_STATUS S =
           Database.Protocol()->RemovePackageList(static_cast<EFI_HII_DATABASE_PROTOCOL*>(This), nullptr);
       return std::pair{S, false};
     }},
    {"EFI_HII_FONT_PROTOCOL", "GetGlyph",
     [](VOID* This) {
       HiiDatabase Database;
       HiiFont Font(Database);
       EFI_IMAGE_OUTPUT* Blt = nullptr;
       const EFI_STATUS S =
           Font.Protocol()->GetGlyph(static_cast<EFI_HII_FONT_PROTOCOL*>(This), u'A', nullptr, &Blt, nullptr);
       return std::pair{S, !Font.Calls().empty()};
     }},
    {"EFI_HII_CONFIG_ROUTING_PROTOCOL", "ConfigToBlock",
     [](VOID* This) {
       HiiConfigRouting Routing;
       UINT8 Block[4];
       UINTN Size = sizeof Block;
       CHAR16 Config[] = u"";
       EFI_STRING Progress = nullptr;
       const EFI_STATUS S = Routing.Protocol()->ConfigToBlock(static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL*>(This),
                                                              Config, Block, &Size, &Progress);
       return std::pair{S, false};
     }},
    {"EFI_SIMPLE_FILE_SYSTEM_PROTOCOL", "OpenVolume",
     [](VOID* This) {
       SimpleFileSystem Esp;
       EFI_FILE_PROTOCOL* Root = nullptr;
       const EFI_STATUS S = Esp.Protocol()->OpenVolume(static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(This), &Root);
       return std::pair{S, !Esp.Calls().empty()};
     }},
    {"EFI_FILE_PROTOCOL", "Close",
     [](VOID* This) {
       SimpleFileSystem Esp;
       EFI_FILE_PROTOCOL* Root = nullptr;
       EXPECT_EQ(Esp.Protocol()->OpenVolume(Esp.Protocol(), &Root), EFI_SUCCESS);
       const size_t Before = Esp.Calls().size();
       const EFI_STATUS S = Root->Close(static_cast<EFI_FILE_PROTOCOL*>(This));
       return std::pair{S, Esp.Calls().size() != Before};
     }},
    {"EFI_PEI_SMBUS2_PPI", "Execute",
     [](VOID* This) {
       Smbus2Ppi Smbus;
       Smbus.AttachDevice(0x50);
       UINT8 Byte = 0;
       UINTN Length = 1;
       const EFI_STATUS S = Smbus.Ppi()->Execute(static_cast<EFI_PEI_SMBUS2_PPI*>(This), {0x50}, 0, EfiSmbusReadByte,
                                                 FALSE, &Length, &Byte);
       return std::pair{S, !Smbus.Executions().empty()};
     }},
    {"EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL", "ClearScreen",
     [](VOID* This) {
       EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{};
       EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Console{};
       Console.Mode = &Mode;
       ConsoleOutRecorder Splitter(&Console);
       const EFI_STATUS S = Splitter.Protocol()->ClearScreen(static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(This));
       return std::pair{S, !Splitter.Calls().empty()};
     }},
};

class ForeignThis : public PlatformTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ForeignThis, IsRefusedAndReportedAsMisuse) {
  const Case& C = GetParam();
  CallerRecord Made;
  // Another model's live record: a graphics controller's, or for the
  // graphics output a disk's.
  GraphicsOutput OtherGop({{640, 480}});
  BlockIo OtherDisk(512, 1, false);
  VOID* Another = std::string(C.Protocol) == "EFI_GRAPHICS_OUTPUT_PROTOCOL" ? static_cast<VOID*>(OtherDisk.Protocol())
                                                                            : static_cast<VOID*>(OtherGop.Protocol());

  for (VOID* This : {static_cast<VOID*>(&Made), Another, static_cast<VOID*>(nullptr)}) {
    const auto [Status, Recorded] = C.Call(This);
    EXPECT_EQ(Status, EFI_INVALID_PARAMETER) << C.Protocol << " with This " << This;
    EXPECT_FALSE(Recorded) << C.Protocol << " recorded a call on a foreign This";
    ASSERT_EQ(platform.Misuses().size(), 1u) << C.Protocol << " with This " << This;
    EXPECT_THAT(platform.Misuses()[0], HasSubstr(std::string(C.Protocol) + "." + C.Member + " called with This"));
    platform.Misuses().clear();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryModel, ForeignThis, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& Info) {
                           std::string Name = Info.param.Protocol;
                           Name.erase(0, 4);  // "EFI_"
                           std::erase(Name, '_');
                           return Name;
                         });

}  // namespace
}  // namespace host
