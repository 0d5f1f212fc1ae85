// The coverage run namer of the test harness.
#include "host/testing/test_run_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "host/runner/image_coverage.h"

namespace host {

namespace {

std::string CurrentTest() {
  const testing::TestInfo* Test = testing::UnitTest::GetInstance()->current_test_info();
  if (Test == nullptr) return "";
  const char* Mode = std::getenv("FIRMWARE_TEST_MODE");
  return std::string("gtest:") + program_invocation_short_name + ":" +
         (Mode != nullptr && *Mode != '\0' ? Mode : "host") + ":" + Test->test_suite_name() + "." + Test->name();
}

}  // namespace

void NameCoverageRunsByTest() { image_coverage::SetRunNamer(CurrentTest); }

}  // namespace host
