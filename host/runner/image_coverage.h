// What the shipped images executed, for their coverage report: with
// FIRMWARE_IMAGE_COVERAGE=<folder> set, every image runner in the process
// marks each instruction of its image that runs and, for each conditional
// branch, the directions it took, attributed to the current run; at process
// exit the marks are written to a raw file in that folder, which the
// image_coverage target merges (tools/image_coverage_report.cpp).
//
// A run is named as the tools that replay it take it: "gtest:<program>:<mode>:
// <Suite.Name>" for the GoogleTest test running (mode: FIRMWARE_TEST_MODE,
// "host" when unset), "boot:<board file>" for board_boot (SetRun),
// "fuzz:<target>:<seed file>" for a fuzz target run on one seed file, else
// the program's name. A name never holds a space ('_' stands for one).
//
// Off (the variable unset or empty) nothing is recorded and the runner adds
// no work beyond one flag test per instruction.
#pragma once

#include <string>
#include <vector>

#include "firmware/base_types.h"

namespace host::image_coverage {

// The folder raw files go to; "" when recording is off. Read once.
const std::string& Folder();
inline bool Recording() { return !Folder().empty(); }

// Names the runs from now on (board_boot: "boot:<board file>"); "" goes back
// to the default naming.
void SetRun(const std::string& Name);
// The current run's name.
std::string CurrentRun();
// Names the run while no SetRun name holds, "" when it has none: the test
// harness names it after the test under way (host/testing/test_run_name.h).
using RunNamer = std::string (*)();
void SetRunNamer(RunNamer Namer);

// The marks a runner keeps per byte of its image (RVA).
enum Mark : UINT8 {
  KExecuted = 1,  // an instruction starts here and ran
  KJumped = 2,    // a conditional branch here went to its target
  KFellThrough = 4,
};

// Adds a runner's marks for Image (the PE image's file name, e.g.
// "BoardHooksPei.efi") to Run's record.
void Add(const std::string& Image, const std::string& Run, const std::vector<UINT8>& Marks);

// For a conditional branch instruction (Jcc rel8/rel32, JCXZ/JECXZ/JRCXZ,
// LOOP/LOOPE/LOOPNE) at Address, with Code its bytes (at least 16 readable):
// true, and the addresses of its target and of the next instruction.
bool ConditionalBranch(const UINT8* Code, UINT64 Address, bool Wide, UINT64* Target, UINT64* Next);

}  // namespace host::image_coverage
