// iPXE (Debian's ipxe package) on the shipped console, on a board without a network device.
#include "tests/client/client_board.h"

namespace client_test {
namespace {

constexpr const char* kClientPath = "/usr/lib/ipxe/ipxe.efi";

class IpxeOnTheConsole : public ClientBoard {
 protected:
  void SetUp() override {
    if (!Exists(kClientPath)) GTEST_SKIP() << kClientPath << " is missing: install Debian's ipxe package (.ci/run does)";
    ClientBoard::SetUp();
  }
};

TEST_F(IpxeOnTheConsole, StartsFindsNoNetworkAndReturns) {
  RunClient(kClientPath);
  const host::TextGrid Grid = Screen();
  std::printf("%s\n", Grid.Text().c_str());
  SaveScreen("ipxe");
}

}  // namespace
}  // namespace client_test
