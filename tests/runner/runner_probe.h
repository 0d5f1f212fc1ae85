// The runner probe images (tests/runner/runner_probe.cpp built as IA-32 and
// as x86-64) the runner's tests load.
#pragma once

#include <string>

enum Arch { Ia32, X64 };

inline std::string ProbePath(Arch A) { return A == Ia32 ? RUNNER_PROBE_IA32 : RUNNER_PROBE_X64; }
