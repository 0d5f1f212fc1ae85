// PlatformTest: the base fixture of every scenario. It gives the test a fresh
// platform and a module in its just-loaded state, and at the end fails the
// scenario on any misuse report or any pool block left behind that the
// module does not keep for the rest of the boot (see Pool::Keep).
#pragma once

#include <gtest/gtest.h>

#include "host/platform/platform.h"

namespace host {

class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest() { ResetModuleState(); }

  void TearDown() override {
    EXPECT_TRUE(platform.Misuses().empty()) << "misuse reported: " << platform.Misuses().front();
    EXPECT_TRUE(platform.pool.Leaks().empty()) << platform.pool.Leaks().size() << " pool block(s) leaked";
  }

  Platform platform;
};

}  // namespace host
