// Names the shipped images' coverage runs after the GoogleTest test under
// way: "gtest:<program>:<mode>:<Suite.Name>" (mode: FIRMWARE_TEST_MODE,
// "host" when unset), as the coverage report and the mutant runner replay
// it. The test harness installs it (PlatformTest, ModuleUnderTest), so the
// image runner itself needs no test framework.
#pragma once

namespace host {

void NameCoverageRunsByTest();

}  // namespace host
