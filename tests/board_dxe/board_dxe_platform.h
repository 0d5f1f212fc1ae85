// The small board BoardHooksDxe runs on in its tests, as host/board builds
// it (DxeBoard): the IOBP sideband window with the twenty registers the
// module programs, the GPIO block and the PCD database. The PCD protocol is
// only there once a test installs it.
//
// The module is the host build or the shipped image, by the test program's
// mode (host/testing/module_under_test.h). The hooks are called through CallModule
// on memory from module.Memory; tests of the module's internal routines
// skip on the image.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "board_dxe/board_dxe_hooks.h"
#include "host/board/board.h"
#include "host/testing/module_under_test.h"
#include "host/testing/platform_test.h"
#include "tests/tools/patched_image.h"

class BoardDxePlatform : public host::PlatformTest {
 protected:
  // The IOBP addresses of the registers the module programs at load; each
  // holds 0 before.
  static constexpr auto& SIDEBAND_ADDRESSES = host::DxeBoard::SIDEBAND_REGISTERS;

  BoardDxePlatform() : BoardDxePlatform(MODULE_IMAGE_PATH) {}
  // The module from another image file in image modes (a patched copy).
  explicit BoardDxePlatform(const std::string& ImagePath) : module{platform, {ImagePath, false}, BoardHooksDxeEntry} {
    if (module.IsImage()) module.Runner()->AttachSystemTable(platform);
  }

  EFI_STATUS LoadDriver() {
    Image = platform.NewImageHandle();
    return module.Load(Image, platform.SystemTable());
  }

  // For tests that reach a function inside the module (the caller returns
  // when IsSkipped()).
  void SkipOnImage() {
    if (module.IsImage()) GTEST_SKIP() << "host build only";
  }

  void InstallPcd() { ASSERT_EQ(board.InstallPcd(), EFI_SUCCESS); }

  // The hook table as the platform's DXE code finds it, or null.
  const BOARD_DXE_HOOKS_PROTOCOL* Hooks() const {
    const auto Handles = platform.HandlesWith(BOARD_DXE_HOOKS_PROTOCOL_GUID);
    if (Handles.empty()) return nullptr;
    return static_cast<const BOARD_DXE_HOOKS_PROTOCOL*>(platform.Find(Handles.front(), BOARD_DXE_HOOKS_PROTOCOL_GUID));
  }

  EFI_HANDLE Image = nullptr;
  host::BoardDescription description;  // a bare board: no straps, no PCD tokens
  host::DxeBoard board{platform, description};
  host::ModuleUnderTest module;
};

// The PCD token numbers as a platform build may patch them into the image:
// each PCD's default number, and the one the patched copy holds.
struct PatchedToken {
  const char* Name;
  UINTN Default;
  UINTN Patched;
};
inline constexpr PatchedToken PATCHED_TOKENS[] = {
    {"PcdBoardRootPortTokenNumber", 1, 201},       {"PcdBoardStrapValue1TokenNumber", 11, 211},
    {"PcdBoardStrapValue2TokenNumber", 12, 212},   {"PcdBoardStrapValue3TokenNumber", 13, 213},
    {"PcdBoardStrapValue4TokenNumber", 14, 214},   {"PcdBoardPort1RootPortTokenNumber", 86, 286},
    {"PcdBoardPort2RootPortTokenNumber", 87, 287}, {"PcdBoardPort3RootPortTokenNumber", 88, 288},
    {"PcdBoardPortsPerBusTokenNumber", 89, 289},
};

// The number the patched image uses for the PCD of default number Token.
inline UINTN PatchedNumber(UINTN Token) {
  for (const PatchedToken& T : PATCHED_TOKENS)
    if (T.Default == Token) return T.Patched;
  return Token;
}

// A copy of the shipped image with every token number patched at the
// descriptor's offsets (image modes; made once). The host build's numbers
// are constants of its library: there, the shipped image's path, and the
// tests skip.
inline std::string PatchedTokenImage() {
  if (host::TestModuleMode() == host::ModuleMode::Host) return MODULE_IMAGE_PATH;
  static const patched_image::PatchedImage Image = [] {
    std::map<std::string, UINT32> Values;
    for (const PatchedToken& T : PATCHED_TOKENS) Values[T.Name] = static_cast<UINT32>(T.Patched);
    return patched_image::PatchedImage(MODULE_IMAGE_PATH, Values);
  }();
  return Image.Path();
}
