// PlatformTest: the base fixture of every scenario. It gives the test a fresh
// platform and a module in its just-loaded state, and at the end fails the
// scenario on any misuse report (an MMIO access no device claims among
// them), any pool block left behind that the module does not keep for the
// rest of the boot (see Pool::Keep), and any fault rule that no call ever
// matched (see Faults::Unasked).
#pragma once

#include <gtest/gtest.h>

#include "host/platform/platform.h"
#include "host/testing/test_run_name.h"

namespace host {

// The end of a scenario on Platform: no overrun guard byte, no misuse, no
// pool block left that is not kept, the TPL back at TPL_APPLICATION (a
// module that raised it put it back), no fault rule that no call matched.
// PlatformTest runs it at TearDown; a test that boots platforms of its own
// in a loop runs it at the end of each.
inline void ExpectScenarioEndedCleanly(Platform& P) {
  P.pool.CheckGuards();
  EXPECT_TRUE(P.Misuses().empty()) << "misuse reported: " << P.Misuses().front();
  EXPECT_TRUE(P.pool.Leaks().empty()) << P.pool.Leaks().size() << " pool block(s) leaked";
  EXPECT_EQ(P.CurrentTpl(), TPL_APPLICATION) << "the TPL was left raised";
  // A rule no call matched injected nothing: the scenario it was set for
  // never ran.
  for (const std::string& Rule : P.faults.Unasked())
    ADD_FAILURE() << "fault rule for " << Rule
                  << " was never asked: no call matched it (a misspelt or renamed service, or a GUID no call "
                     "names?); a rule the scenario may not reach is set with Faults::kMayStayUnasked";
}

class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest() {
    ResetModuleState();
    NameCoverageRunsByTest();
  }

  void TearDown() override { ExpectScenarioEndedCleanly(platform); }

  Platform platform;
};

}  // namespace host
