#pragma once
// A scripted kernel behind the helper's netlink transport, and a hand-made
// byte builder for the messages it answers with. Nothing here uses the
// helper's own encoder, so a test compares the helper against the documented
// layout, not against itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "q72_root_helper/wireguard/connectivity_probe.h"
#include "q72_root_helper/wireguard/netlink_socket.h"

namespace q72test {

// Little-endian bytes written out field by field (the machines we test on
// are little-endian; host order is what netlink carries).
class Wire {
 public:
  Wire& u8(unsigned v);
  Wire& u16(unsigned v);
  Wire& u16be(unsigned v);
  Wire& u32(uint32_t v);
  Wire& i32(int32_t v);
  Wire& u64(uint64_t v);
  Wire& i64(int64_t v);
  Wire& raw(std::string_view b);
  Wire& zeros(size_t n);
  Wire& fill(size_t n, unsigned byte);
  // An attribute header for a payload of `payload_len` bytes.
  Wire& attr(unsigned type, size_t payload_len);
  Wire& text(std::string_view t) { return raw(t); }
  const std::string& bytes() const { return b_; }
  size_t size() const { return b_.size(); }
  operator std::string() const { return b_; }

 private:
  std::string b_;
};

// One socket the code under test opened.
struct FakeExchange {
  std::chrono::milliseconds time_limit{0};
  std::vector<std::string> sent;
  std::vector<size_t> receive_sizes;
  bool closed = false;
};

// Answers each sent datagram with the datagrams the handler returns; a
// receive with none queued fails like a socket time-out.
class FakeNetlink : public q72::root_helper::NetlinkTransport {
 public:
  using Handler = std::function<std::vector<std::string>(std::string_view request)>;
  explicit FakeNetlink(Handler handler = {}) : handler_(std::move(handler)) {}
  void set_handler(Handler h) { handler_ = std::move(h); }
  // Makes open() fail, as a kernel without netlink would.
  void fail_open(int error_number) { open_error_ = error_number; }

  std::unique_ptr<q72::root_helper::NetlinkConnection> open(std::chrono::milliseconds time_limit) override;
  // The replies to one sent datagram (runs `before_answer` first).
  virtual std::vector<std::string> respond(std::string_view request);
  // Sees every request as it arrives, e.g. to check what ran before it.
  std::function<void(std::string_view request)> before_answer;

  const std::vector<std::shared_ptr<FakeExchange>>& exchanges() const { return exchanges_; }
  bool all_closed() const;

 private:
  Handler handler_;
  std::optional<int> open_error_;
  std::vector<std::shared_ptr<FakeExchange>> exchanges_;
};

// A kernel that has the WireGuard family: answers the family lookup, the
// device configuration and the device dump the way the documented interface
// does, and remembers what it was told.
class FakeWireGuardKernel : public FakeNetlink {
 public:
  uint16_t family_id = 0x1b;
  bool family_known = true;
  // Error code per configured endpoint text ("ip:port"); 0 or absent: accepted.
  std::map<std::string, int32_t> set_device_errors;
  // Endpoints ("ip:port") whose peer answers: a dump after configuring one of
  // them shows a handshake.
  std::set<std::string> answering_endpoints;
  // Called after an accepted configuration with its endpoint.
  std::function<void(const std::string& endpoint)> on_configured;

  struct Configured {
    std::string endpoint;            // "ip:port"
    std::vector<uint16_t> peer_attr_types;
    std::vector<std::string> allowed;  // "family/prefix" of each entry
    uint16_t keepalive = 0;
    uint32_t fwmark = 0;
  };
  std::vector<Configured> configured;
  int dumps = 0;

  std::vector<std::string> respond(std::string_view request) override;

 private:
  std::vector<std::string> answer(std::string_view request);
  std::string current_endpoint_;
};

// Replies the tests build by hand.
std::string nl_error_reply(int32_t code, uint32_t sequence = 1);
std::string nl_done_reply(uint32_t sequence = 3);
// A device message of a dump with one peer per (handshake seconds, rx bytes).
std::string wg_device_reply(const std::vector<std::pair<int64_t, uint64_t>>& peers, uint16_t type = 0x1b);

// A clock that only moves when the code under test sleeps.
class FakeClock : public q72::root_helper::MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep_for(std::chrono::steady_clock::duration d) override {
    now_ += d;
    ++sleeps;
  }
  int sleeps = 0;

 private:
  std::chrono::steady_clock::time_point now_{};
};

}  // namespace q72test
