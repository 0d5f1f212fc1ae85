// The shipped console image's driver entry on the image runner, against the
// host's DXE services: what it installs, read from the image's own records,
// and its component name, called in the image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/component_name2.h"
#include "firmware/driver_binding.h"
#include "host/platform/call_module.h"
#include "host/devices/graphics_output_model.h"
#include "host/runner/image_runner.h"
#include "host/testing/platform_test.h"

namespace {

// Typed from the UEFI specification, not taken from our headers.
constexpr EFI_GUID DRIVER_BINDING_GUID = {0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}};
constexpr EFI_GUID COMPONENT_NAME2_GUID = {0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}};

class ShippedConsoleEntry : public host::PlatformTest {
 protected:
  ShippedConsoleEntry() { Runner.AttachSystemTable(platform); }

  EFI_STATUS RunEntry() {
    Image = platform.NewImageHandle();
    return host::CallModule(reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Runner.EntryPoint()), Image,
                            platform.SystemTable());
  }

  host::ImageRunner Runner{platform, GRAPHIC_CONSOLE_IMAGE, {}};
  EFI_HANDLE Image = nullptr;
};

TEST_F(ShippedConsoleEntry, InstallsItsDriverBindingAndComponentNameFromTheImage) {
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);

  const auto Handles = platform.HandlesWith(DRIVER_BINDING_GUID);
  ASSERT_EQ(Handles.size(), 1u);
  const auto* Binding = static_cast<const EFI_DRIVER_BINDING_PROTOCOL*>(platform.Find(Handles[0], DRIVER_BINDING_GUID));
  ASSERT_TRUE(Runner.InImage(reinterpret_cast<UINT64>(Binding)));
  EXPECT_EQ(Binding->Version, 0x10u);
  EXPECT_EQ(Binding->ImageHandle, Image);
  EXPECT_EQ(Binding->DriverBindingHandle, Handles[0]);
  for (auto Member : {reinterpret_cast<UINT64>(Binding->Supported), reinterpret_cast<UINT64>(Binding->Start),
                      reinterpret_cast<UINT64>(Binding->Stop)})
    EXPECT_TRUE(Runner.InImage(Member));

  auto* Name = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(platform.Find(Handles[0], COMPONENT_NAME2_GUID));
  ASSERT_NE(Name, nullptr);
  EXPECT_STREQ(Name->SupportedLanguages, "en-US");
  auto* Language = static_cast<CHAR8*>(Runner.Scratch(6));
  std::memcpy(Language, "en-US", 6);
  auto** DriverName = static_cast<CHAR16**>(Runner.Scratch(sizeof(CHAR16*)));

  ASSERT_EQ(host::CallModule(Name->GetDriverName, Name, Language, DriverName), EFI_SUCCESS);

  EXPECT_EQ(std::u16string(*DriverName), u"Orvane Graphic Console Driver");
  EXPECT_GT(Runner.LastCallInstructions(), 0u);
}

TEST_F(ShippedConsoleEntry, ComponentNameRefusesALanguageItDoesNotHave) {
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  const auto Handles = platform.HandlesWith(COMPONENT_NAME2_GUID);
  ASSERT_EQ(Handles.size(), 1u);
  auto* Name = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(platform.Find(Handles[0], COMPONENT_NAME2_GUID));
  auto* Language = static_cast<CHAR8*>(Runner.Scratch(6));
  std::memcpy(Language, "fr-FR", 6);
  auto** DriverName = static_cast<CHAR16**>(Runner.Scratch(sizeof(CHAR16*)));

  EXPECT_EQ(host::CallModule(Name->GetDriverName, Name, Language, DriverName), EFI_UNSUPPORTED);
}

// The x86-64 probe reads the graphics output protocol the host installed,
// through the view the runner shows it.
class ProtocolView : public host::PlatformTest {
 protected:
  ProtocolView() {
    Runner.AttachSystemTable(platform);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Gop.Install(&Handle), EFI_SUCCESS);
  }
  UINT64 Probe(UINT64 Write) {
    return Runner.Call(Runner.EntryPoint(), {10, reinterpret_cast<UINT64>(platform.SystemTable()), Write, 0, 0, 0},
                       true);
  }

  host::GraphicsOutput Gop{{{800, 600}, {1024, 768}}};
  host::ImageRunner Runner{platform, RUNNER_PROBE_X64, {}};
};

TEST_F(ProtocolView, ModeTheImageReadsFollowsTheHostsModeChange) {
  EXPECT_EQ(Probe(0), 800u);
  ASSERT_EQ(Gop.SetMode(1), EFI_SUCCESS);
  EXPECT_EQ(Probe(0), 1024u);
  EXPECT_TRUE(Runner.Faults().empty());
}

TEST_F(ProtocolView, ImageWritingTheModeRecordIsAFault) {
  EXPECT_EQ(Probe(1), EFI_ABORTED);
  ASSERT_EQ(Runner.Faults().size(), 1u);
  EXPECT_NE(Runner.Faults()[0].What.find("host records"), std::string::npos) << Runner.Faults()[0].Text();
  EXPECT_EQ(Gop.Protocol()->Mode->Mode, 0u);
  platform.Misuses().clear();
}

}  // namespace
