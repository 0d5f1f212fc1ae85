// Each module's stack and pool budgets: the deepest stack and the most pool
// any call into a shipped image takes on the two test boards (board_boot's
// "Use" lines, measured by the image runner) stay within the budgets the
// integration guide gives integrators, and the guide's measured figures are
// the ones the boot prints.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

struct Figures {
  unsigned long Stack = 0;
  unsigned long Pool = 0;
};

struct GuideRow {
  Figures Budget;
  Figures Measured;
};

std::string RunBoardBoot(const std::string& Arguments, int* Status) {
  const std::string Command = "'" BOARD_BOOT_PATH "' --screenshot none " + Arguments + " 2>&1";
  FILE* Pipe = popen(Command.c_str(), "r");
  std::string Output;
  if (Pipe == nullptr) return Output;
  char Buffer[4096];
  for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Output.append(Buffer, N);
  const int Raw = pclose(Pipe);
  *Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return Output;
}

// The guide's budget table: "| <image> | <stack budget> | <pool budget> |
// <deepest stack measured> | <most pool measured> |", bytes.
std::map<std::string, GuideRow> ReadBudgets() {
  std::ifstream In(INTEGRATION_GUIDE);
  const std::string Text((std::istreambuf_iterator<char>(In)), {});
  std::map<std::string, GuideRow> Rows;
  const std::regex Row(R"(\n\| (\w+\.efi) \| ([0-9]+) \| ([0-9]+) \| ([0-9]+) \| ([0-9]+) \|)");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Row); It != std::sregex_iterator(); ++It)
    Rows[(*It)[1]] = GuideRow{{std::stoul((*It)[2]), std::stoul((*It)[3])}, {std::stoul((*It)[4]), std::stoul((*It)[5])}};
  return Rows;
}

// A module's figures from a boot log's "Use" line; false when it has none.
bool UseOf(const std::string& Log, const std::string& Image, Figures* Out) {
  std::smatch M;
  if (!std::regex_search(Log, M,
                         std::regex("\nUse    " + std::regex_replace(Image, std::regex("\\."), "\\.") +
                                    ": deepest stack ([0-9]+) bytes \\([^)]*\\), most pool ([0-9]+) bytes")))
    return false;
  *Out = Figures{std::stoul(M[1]), std::stoul(M[2])};
  return true;
}

TEST(ModuleBudgets, DeepestStackAndMostPoolOnBothBoardsStayWithinTheGuidesBudgets) {
  const std::map<std::string, GuideRow> Budgets = ReadBudgets();
  ASSERT_EQ(Budgets.size(), 3u) << "the guide's budget table lists the three images";
  std::map<std::string, Figures> Deepest;
  for (const std::string& Board : {std::string(), std::string("--board '" BOARD_BOOT_SECOND_BOARD "'")}) {
    int Status = -1;
    const std::string Log = RunBoardBoot(Board, &Status);
    ASSERT_EQ(Status, 0) << Log;
    for (const auto& [Image, Row] : Budgets) {
      Figures Used;
      ASSERT_TRUE(UseOf(Log, Image, &Used)) << Image << " has no Use line in the boot log:\n" << Log;
      EXPECT_GT(Used.Stack, 0u) << Image;
      EXPECT_LE(Used.Stack, Row.Budget.Stack) << Image << "'s deepest stack is over its budget; boot " << Board;
      EXPECT_LE(Used.Pool, Row.Budget.Pool) << Image << "'s most pool is over its budget; boot " << Board;
      Deepest[Image].Stack = std::max(Deepest[Image].Stack, Used.Stack);
      Deepest[Image].Pool = std::max(Deepest[Image].Pool, Used.Pool);
    }
  }
  // The figures the guide prints are the boots' own, so a change that moves
  // them updates the guide.
  for (const auto& [Image, Row] : Budgets) {
    EXPECT_EQ(Row.Measured.Stack, Deepest[Image].Stack) << Image << ": the guide's measured stack";
    EXPECT_EQ(Row.Measured.Pool, Deepest[Image].Pool) << Image << ": the guide's measured pool";
  }
}

}  // namespace
