// Faults named by function and source line: the probe image's symbol file
// read for the faulting instruction, the calls that led there and the
// service call the host refused; and the bare address, with the reason,
// when the symbolizer or the symbol file is missing.
#include "host/runner/image_symbols.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/platform/pei_services.h"
#include "host/runner/image_runner.h"
#include "tests/runner/runner_probe.h"
#include "host/testing/platform_test.h"

namespace {

using host::ImageRunner;


// "RunnerProbeEntry tests/runner/runner_probe.cpp:<line>" for the probe's
// line that holds Code (found in the probe's source beside this file).
std::string ProbeLine(const std::string& Code) {
  const std::string Source = std::filesystem::path(__FILE__).parent_path() / "runner_probe.cpp";
  std::ifstream In(Source);
  std::string Line;
  for (int Number = 1; std::getline(In, Line); ++Number)
    if (Line.find(Code) != std::string::npos)
      return "RunnerProbeEntry tests/runner/runner_probe.cpp:" + std::to_string(Number);
  ADD_FAILURE() << Code << " is not in " << Source;
  return "";
}

UINT64 RunCase(ImageRunner& Runner, UINT64 Case, std::vector<UINT64> Arguments = {}) {
  Arguments.insert(Arguments.begin(), Case);
  Arguments.resize(6, 0);
  return Runner.Call(Runner.EntryPoint(), Arguments, true);
}

struct FaultCase {
  const char* Name;
  UINT64 Case;
  std::vector<UINT64> Arguments;
  const char* Code;  // the probe's source line the faulting instruction belongs to
};
void PrintTo(const FaultCase& C, std::ostream* Out) { *Out << C.Name; }

class FaultSource : public host::PlatformTest, public ::testing::WithParamInterface<std::tuple<Arch, FaultCase>> {};

TEST_P(FaultSource, NamesTheFunctionAndLine) {
  const auto& [Width, C] = GetParam();
  ImageRunner Runner(platform, ProbePath(Width), ImageRunner::Options{});

  EXPECT_EQ(RunCase(Runner, C.Case, C.Arguments), EFI_ABORTED);

  ASSERT_EQ(Runner.Faults().size(), 1u);
  const host::ImageFault& F = Runner.Faults()[0];
  const std::string Expected = ProbeLine(C.Code);
  EXPECT_EQ(F.Source, Expected) << F.Text();
  EXPECT_NE(F.Text().find(" in " + Expected + " ("), std::string::npos) << F.Text();
  // The call from the host names the function it entered.
  EXPECT_NE(F.Calls.find(", .text, RunnerProbeEntry tests/runner/runner_probe.cpp:"), std::string::npos) << F.Text();
  ASSERT_EQ(platform.Misuses().size(), 1u);
  EXPECT_EQ(platform.Misuses()[0], F.Text());
  platform.Misuses().clear();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultSource,
    ::testing::Combine(::testing::Values(Ia32, X64),
                       ::testing::Values(FaultCase{"InvalidInstruction", 7, {}, "__builtin_trap();"},
                                         FaultCase{
                                             "WriteToReadOnlyData", 2, {7}, "&Constant) = static_cast<UINT32>(A);"},
                                         FaultCase{"CallThroughANullSlot", 3, {1, 21}, "return Slots[A](B);"})),
    [](const auto& Info) {
      return std::string(std::get<0>(Info.param) == Ia32 ? "Ia32_" : "X64_") + std::get<1>(Info.param).Name;
    });

class ImageSymbolsTest : public host::PlatformTest {};

TEST_F(ImageSymbolsTest, AServiceCallTheHostRefusesNamesItsCaller) {
  host::PeiServices Pei(platform);
  ImageRunner::Options InPlace;
  InPlace.Where = ImageRunner::Placement::InPlace;
  ImageRunner Runner(platform, ProbePath(Ia32), InPlace);
  Runner.AttachPeiServices(Pei);

  EXPECT_EQ(RunCase(Runner, 6, {reinterpret_cast<UINT64>(Pei.Services())}), EFI_ABORTED);

  ASSERT_EQ(Runner.Faults().size(), 1u);
  const std::string Expected = ProbeLine("return (*Services)->GetBootMode(Services, &Mode);");
  EXPECT_EQ(Runner.Faults()[0].Source, Expected);
  ASSERT_EQ(platform.Misuses().size(), 2u);
  EXPECT_NE(platform.Misuses()[1].find("; called from 0x"), std::string::npos) << platform.Misuses()[1];
  EXPECT_NE(platform.Misuses()[1].find(" in " + Expected), std::string::npos) << platform.Misuses()[1];
  platform.Misuses().clear();
}

TEST_F(ImageSymbolsTest, WithoutTheSymbolFileTheFaultGivesTheBareAddressAndSaysWhy) {
  const std::filesystem::path Folder = std::filesystem::temp_directory_path() / "image_symbols_test_without_pdb";
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  const std::filesystem::path Copy = Folder / std::filesystem::path(ProbePath(X64)).filename();
  std::filesystem::copy_file(ProbePath(X64), Copy);

  {
    ImageRunner Runner(platform, Copy.string(), ImageRunner::Options{});
    EXPECT_EQ(RunCase(Runner, 7), EFI_ABORTED);

    ASSERT_EQ(Runner.Faults().size(), 1u);
    const host::ImageFault& F = Runner.Faults()[0];
    EXPECT_EQ(F.Source, "no symbols: RunnerProbe_x64.pdb is not beside the image");
    EXPECT_NE(F.Text().find(" (no symbols: RunnerProbe_x64.pdb is not beside the image) ("), std::string::npos)
        << F.Text();
    EXPECT_EQ(F.Text().find("runner_probe.cpp"), std::string::npos) << F.Text();
    platform.Misuses().clear();
  }
  std::filesystem::remove_all(Folder);
}

TEST_F(ImageSymbolsTest, WithoutTheSymbolizerTheAnswerSaysWhy) {
  host::ImageSymbols Symbols(ProbePath(X64), "/nonexistent/llvm-symbolizer");
  EXPECT_EQ(Symbols.Describe(0x1000), "no symbols: cannot run /nonexistent/llvm-symbolizer");

  host::ImageSymbols None(ProbePath(X64), "");
  EXPECT_EQ(None.Describe(0x1000), "no symbols: llvm-symbolizer not found");
}

TEST_F(ImageSymbolsTest, AnImageHandedOverAsBytesHasNoSymbolSourceUnlessNamed) {
  {
    ImageRunner Runner(platform, ImageRunner::ReadFile(ProbePath(X64)), ImageRunner::Options{});
    EXPECT_EQ(RunCase(Runner, 7), EFI_ABORTED);

    ASSERT_EQ(Runner.Faults().size(), 1u);
    EXPECT_EQ(Runner.Faults()[0].Source, "");
    platform.Misuses().clear();
  }
  ImageRunner::Options Named;
  Named.SymbolSource = ProbePath(X64);
  ImageRunner Described(platform, ImageRunner::ReadFile(ProbePath(X64)), Named);
  EXPECT_EQ(Described.SourceOf(Described.EntryPoint()).rfind("RunnerProbeEntry tests/runner/runner_probe.cpp:", 0), 0u);
  EXPECT_EQ(Described.SourceOf(Described.Base()), "") << "the headers are not code";
}

}  // namespace
