// iPXE (Debian's ipxe package) on the shipped console, on a board without a network device.
#include <utility>

#include "tests/client/client_board.h"

namespace client_test {
namespace {

constexpr const char* IPXE_PATH = "/usr/lib/ipxe/ipxe.efi";

class IpxeOnTheConsole : public ClientBoard {
 protected:
  void SetUp() override {
    if (!Exists(IPXE_PATH)) GTEST_SKIP() << IPXE_PATH << " is missing: install Debian's ipxe package (tools/setup.sh does)";
    ClientBoard::SetUp();
  }
};


// The row a text starts on and its column, or (~0, ~0).
std::pair<UINT32, UINT32> Find(const host::TextGrid& Grid, const std::string& Text) {
  for (UINT32 R = 0; R < Grid.Rows(); ++R) {
    const size_t At = Grid.Row(R).find(Text);
    if (At != std::string::npos) return {R, static_cast<UINT32>(At)};
  }
  return {~0u, ~0u};
}

// iPXE writes one character per OutputString, colours its banner with
// SetAttribute, waits two seconds for Ctrl-B (halting the processor until
// its timer tick), erases that prompt with backspaces, finds no network
// device to boot from and returns to the firmware.
TEST_F(IpxeOnTheConsole, StartsFindsNoNetworkAndReturns) {
  RunClient(IPXE_PATH);
  ASSERT_TRUE(Returned) << StopReason;
  EXPECT_TRUE(EFI_ERROR(ClientStatus)) << host::StatusText(ClientStatus);
  const host::TextGrid Grid = Screen();
  ExpectSoundConsole(Grid, [](const host::ConsoleCall&) { return false; });
  SaveScreen("ipxe");

  EXPECT_TRUE(std::regex_match(Grid.Row(0), std::regex("^iPXE initialising devices\\.\\.\\.ok *$"))) << Grid.Text();
  // The banner: wider than the row, so the console wraps its last characters onto the next.
  const auto [Banner, BannerColumn] = Find(Grid, "iPXE 1.0.0+");
  ASSERT_NE(Banner, ~0u) << Grid.Text();
  EXPECT_EQ(BannerColumn, 0u);
  EXPECT_TRUE(std::regex_match(Grid.Row(Banner), std::regex("^iPXE [^ ]+ -- Open Source Network Boot Firmware -- http$")))
      << Grid.Text();
  EXPECT_TRUE(std::regex_match(Grid.Row(Banner + 1), std::regex("^://ipxe\\.org *$"))) << Grid.Text();
  EXPECT_TRUE(std::regex_match(Grid.Row(Banner + 2), std::regex("^Features: [A-Za-z ]+ *$"))) << Grid.Text();
  // Its colours: the name and version bold (white), the tag line normal
  // (light grey), the address cyan, on black.
  const size_t TagLine = Grid.Row(Banner).find("Open");
  const size_t Address = Grid.Row(Banner).find("http");
  EXPECT_TRUE(SameColour(Grid.At(0, Banner).Foreground, ColorTable[EFI_WHITE]));
  EXPECT_TRUE(SameColour(Grid.At(static_cast<UINT32>(TagLine), Banner).Foreground, ColorTable[EFI_LIGHTGRAY]));
  EXPECT_TRUE(SameColour(Grid.At(static_cast<UINT32>(Address), Banner).Foreground, ColorTable[EFI_CYAN]));
  EXPECT_TRUE(SameColour(Grid.At(3, Banner + 1).Foreground, ColorTable[EFI_CYAN]));
  EXPECT_TRUE(Grid.RowsHighlightedAgainst(BLACK).empty()) << Grid.Text();

  // The Ctrl-B prompt was shown for its two seconds of virtual time, then
  // erased; what took its row is the end of the boot attempt.
  std::u16string Written;
  for (const host::ConsoleCall& Call : Splitter->Calls())
    if (Call.Member == "OutputString") Written += Call.String;
  EXPECT_NE(Written.find(u"Press Ctrl-B for the iPXE command line..."), std::u16string::npos);
  EXPECT_GE(Clock.Now(), 20'000'000u);
  EXPECT_GT(Clock.Halts(), 0u);
  EXPECT_EQ(Find(Grid, "Ctrl-B").first, ~0u) << Grid.Text();
  const auto [NoDevices, Column] = Find(Grid, "No more network devices");
  EXPECT_EQ(NoDevices, Banner + 4) << Grid.Text();
  EXPECT_EQ(Column, 0u);
}

}  // namespace
}  // namespace client_test
