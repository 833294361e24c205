// The netlink layer against this machine's real kernel, which has generic
// netlink but no WireGuard family: the controller's own family answers, the
// WireGuard lookup fails plainly, and requests to a family that does not
// exist come back as kernel errors. Every request here only asks; the
// namespace keeps even that away from the machine's own set-up.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "q72_root_helper/wireguard/genl_family.h"
#include "q72_root_helper/wireguard/wg_handshake.h"
#include "q72_root_helper/wireguard/wg_set_device.h"
#include "tests/q72_root_helper/wireguard/fake_netlink.h"
#include "tests/support/sandbox_env.h"

namespace {

using namespace q72::root_helper;

// No family is given this number: the kernel hands out small ones.
constexpr long long NO_SUCH_FAMILY = 0xFFF0;

TEST(KernelNetlink, ControllerLooksItselfUpAndWireGuardIsMissing) {
  const int fds = q72test::open_fd_count();
  EXPECT_EQ(get_genl_family_id(kernel_netlink(), "nlctrl"), GENL_ID_CTRL);

  try {
    get_wireguard_family_id();
    ADD_FAILURE() << "this kernel was not expected to know the WireGuard family";
  } catch (const NetlinkError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(std::string(e.what()), "[Errno 2] " + system_error_text(ENOENT));
  }
  EXPECT_EQ(q72test::open_fd_count(), fds);
}

TEST(KernelNetlink, RequestsToAMissingFamilyAreKernelErrors) {
  const int fds = q72test::open_fd_count();
  const auto out = wg_netlink_set_device(kernel_netlink(), {.family_id = NO_SUCH_FAMILY,
                                                             .iface = "q72wg0",
                                                             .private_key_b64 = std::string(43, 'A') + "=",
                                                             .peer_pub_b64 = std::string(43, 'B') + "=",
                                                             .endpoint_ip = "192.0.2.1",
                                                             .endpoint_port = 51820,
                                                             .allowed_ips = {"0.0.0.0/0"},
                                                             .keepalive = 25,
                                                             .preshared_key_b64 = "",
                                                             .fwmark = 51820});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "Netlink WG_CMD_SET_DEVICE hatası: " + system_error_text(ENOENT));

  const auto seen = wg_netlink_get_handshake(kernel_netlink(), NO_SUCH_FAMILY, "q72wg0");
  EXPECT_EQ(seen.last_handshake_s, 0);
  EXPECT_EQ(seen.rx_bytes, 0u);
  EXPECT_EQ(q72test::open_fd_count(), fds);
}

TEST(KernelNetlink, SilenceEndsInATimeOutWithinTheLimit) {
  // A no-op message without an acknowledgement flag gets no answer at all.
  auto sk = kernel_netlink().open(std::chrono::milliseconds(150));
  sk->send(q72test::Wire().u32(16).u16(1).u16(1).u32(9).u32(0).bytes());
  const auto t0 = std::chrono::steady_clock::now();
  try {
    sk->receive(4096);
    ADD_FAILURE() << "the kernel answered a silent no-op";
  } catch (const NetlinkError& e) {
    EXPECT_EQ(e.error_number(), ETIMEDOUT);
  }
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(2));
}

}  // namespace
