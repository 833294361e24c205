/*
 * Plays the kernel's side of a netlink conversation in memory. Opening yields a connection that
 * passes each sent datagram to its owner's respond() and queues the replies, which receive() hands
 * out in order. The base class takes replies from a test's handler; the WireGuard variant parses
 * the request and remembers the configuration, so that a later dump depends on the endpoint last
 * accepted. Replies are laid out byte by byte with fixed sequence numbers: 1 for the family
 * lookup, 2 for configuration and 3 for a dump.
 */
#include "tests/q72_root_helper/wireguard/fake_netlink.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "q72_root_helper/wireguard/netlink_message.h"

namespace q72test {

using q72::root_helper::iter_nlas;
using q72::root_helper::NetlinkError;

Wire& Wire::u8(unsigned v) {
  b_.push_back(static_cast<char>(v & 0xFF));
  return *this;
}
// Low byte first: 0x1234 becomes 34 12. The mask in u8 drops the high bits, so they need no
// clearing here.
Wire& Wire::u16(unsigned v) { return u8(v).u8(v >> 8); }
Wire& Wire::u16be(unsigned v) { return u8(v >> 8).u8(v); }
Wire& Wire::u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
Wire& Wire::i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
Wire& Wire::u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
Wire& Wire::i64(int64_t v) { return u64(static_cast<uint64_t>(v)); }
Wire& Wire::raw(std::string_view b) {
  b_.append(b);
  return *this;
}
Wire& Wire::zeros(size_t n) { return fill(n, 0); }
Wire& Wire::fill(size_t n, unsigned byte) {
  b_.append(n, static_cast<char>(byte));
  return *this;
}
// The length field counts the 4-byte header but no padding, so the caller must append zeros up to
// the next multiple of 4.
Wire& Wire::attr(unsigned type, size_t payload_len) { return u16(static_cast<unsigned>(4 + payload_len)).u16(type); }

namespace {

class FakeConnection : public q72::root_helper::NetlinkConnection {
 public:
  // The exchange is shared, so a test can still read it once the connection is gone. The owner is
  // a plain pointer and must outlive the connection.
  FakeConnection(std::shared_ptr<FakeExchange> ex, FakeNetlink* owner) : ex_(std::move(ex)), owner_(owner) {}
  ~FakeConnection() override { ex_->closed = true; }

  void send(std::string_view datagram) override {
    ex_->sent.emplace_back(datagram);
    // Replies are produced during send, so a handler's side effects have happened before the first
    // receive.
    for (auto& r : owner_->respond(datagram)) queue_.push_back(std::move(r));
  }

  q72::root_helper::Bytes receive(size_t max_bytes) override {
    ex_->receive_sizes.push_back(max_bytes);
    if (queue_.empty()) throw NetlinkError::from_errno(ETIMEDOUT);
    std::string d = std::move(queue_.front());
    queue_.erase(queue_.begin());
    // As with a real datagram socket, what does not fit the caller's buffer is lost, not kept for
    // the next receive.
    if (d.size() > max_bytes) d.resize(max_bytes);
    return d;
  }

 private:
  std::shared_ptr<FakeExchange> ex_;
  FakeNetlink* owner_;
  std::vector<std::string> queue_;
};

// Copies because the offset may be unaligned. The caller makes sure that two bytes exist there.
uint16_t u16_at(std::string_view b, size_t off) {
  uint16_t v;
  std::memcpy(&v, b.data() + off, 2);
  return v;
}

// The port is in network order: bytes 0xCA 0x6C give 51820. IPv6 gets no brackets, as in
// 2001:db8::1:51820, and endpoint texts in a test's tables must match that form.
std::string sockaddr_text(std::string_view sa) {
  if (sa.size() < 8) return "?";
  const uint16_t fam = u16_at(sa, 0);
  const unsigned port = (static_cast<unsigned char>(sa[2]) << 8) | static_cast<unsigned char>(sa[3]);
  char text[INET6_ADDRSTRLEN] = {};
  if (fam == AF_INET && sa.size() >= 16) {
    ::inet_ntop(AF_INET, sa.data() + 4, text, sizeof text);
  } else if (fam == AF_INET6 && sa.size() >= 28) {
    ::inet_ntop(AF_INET6, sa.data() + 8, text, sizeof text);
  }
  return std::string(text) + ":" + std::to_string(port);
}

}  // namespace

std::unique_ptr<q72::root_helper::NetlinkConnection> FakeNetlink::open(std::chrono::milliseconds time_limit) {
  // A failed open records no exchange.
  if (open_error_) throw NetlinkError::from_errno(*open_error_);
  auto ex = std::make_shared<FakeExchange>();
  ex->time_limit = time_limit;
  exchanges_.push_back(ex);
  return std::make_unique<FakeConnection>(ex, this);
}

std::vector<std::string> FakeNetlink::respond(std::string_view request) {
  if (before_answer) before_answer(request);
  if (!handler_) return {};
  return handler_(request);
}

bool FakeNetlink::all_closed() const {
  for (const auto& e : exchanges_)
    if (!e->closed) return false;
  return true;
}

// The length 36 is the 16-byte header, the 4-byte code and the 16 echoed bytes.
std::string nl_error_reply(int32_t code, uint32_t sequence) {
  // Header, the code, then the first 16 bytes of the request (as the kernel
  // echoes it; only the code is read).
  return Wire().u32(36).u16(2).u16(0).u32(sequence).u32(4242).i32(code).zeros(16);
}

std::string nl_done_reply(uint32_t sequence) { return Wire().u32(20).u16(3).u16(2).u32(sequence).u32(4242).i32(0); }

std::string wg_device_reply(const std::vector<std::pair<int64_t, uint64_t>>& peers, uint16_t type) {
  Wire peer_list;
  for (size_t i = 0; i < peers.size(); ++i) {
    // LAST_HANDSHAKE_TIME carries a 16-byte time value (seconds, nanoseconds).
    const size_t entry_len = 4 + 20 + 12;
    peer_list.attr(0x8000 | i, entry_len - 4)
        .attr(6, 16).i64(peers[i].first).i64(123)
        .attr(7, 8).u64(peers[i].second);
  }
  Wire msg_attrs;
  // Six letters and the closing zero make 7; the second zero only pads the attribute from 11 to 12
  // bytes.
  msg_attrs.attr(2, 7).text("q72wg0").u8(0).u8(0);
  msg_attrs.attr(0x8008, peer_list.size()).raw(peer_list.bytes());
  // With one peer the attributes take 12 + 4 + 36 = 52 bytes, so the message length is 72.
  return Wire().u32(static_cast<uint32_t>(20 + msg_attrs.size())).u16(type).u16(2).u32(3).u32(4242)
      .u8(0).u8(1).u16(0).raw(msg_attrs.bytes());
}

// The base class's handler is not consulted here, so set_handler has no effect on this kernel.
std::vector<std::string> FakeWireGuardKernel::respond(std::string_view request) {
  if (before_answer) before_answer(request);
  return answer(request);
}

std::vector<std::string> FakeWireGuardKernel::answer(std::string_view req) {
  // Too short for the netlink and generic headers (16 + 4 bytes). No reply is queued, so the next
  // receive times out.
  if (req.size() < 20) return {};
  const uint16_t type = u16_at(req, 4);
  const auto cmd = static_cast<unsigned char>(req[16]);
  const std::string_view attrs = req.substr(20);
  if (type == 16 && cmd == 3) {
    // Affects the lookup alone: a request sent straight to family_id is still answered.
    if (!family_known) return {nl_error_reply(-ENOENT)};
    const std::string name = "wireguard";
    // The name with its zero is 10 bytes, so 4 + 10 + 2 of padding make 16; the id takes 4 + 2 +
    // 2, which is 8.
    return {Wire().u32(20 + 16 + 8).u16(16).u16(0).u32(1).u32(4242).u8(1).u8(2).u16(0)
                .attr(2, 10).text(name).u8(0).u16(0)
                .attr(1, 2).u16(family_id).u16(0)};
  }
  if (type != family_id) return {nl_error_reply(-ENOENT)};
  if (cmd == 1) {
    // One record per request. If it holds several peers, the last endpoint and keepalive win,
    // while attribute types and allowed entries pile up in order.
    Configured c;
    for (const auto& dev : iter_nlas(attrs)) {
      if (dev.type == 7 && dev.payload.size() == 4) std::memcpy(&c.fwmark, dev.payload.data(), 4);
      if (dev.type != 8) continue;
      for (const auto& peer : iter_nlas(dev.payload)) {
        for (const auto& pa : iter_nlas(peer.payload)) {
          c.peer_attr_types.push_back(pa.type);
          if (pa.type == 4) c.endpoint = sockaddr_text(pa.payload);
          if (pa.type == 5 && pa.payload.size() == 2) c.keepalive = u16_at(pa.payload, 0);
          if (pa.type != 9) continue;
          for (const auto& entry : iter_nlas(pa.payload)) {
            uint16_t fam = 0;
            unsigned prefix = 0;
            for (const auto& f : iter_nlas(entry.payload)) {
              if (f.type == 1) fam = u16_at(f.payload, 0);
              if (f.type == 3) prefix = static_cast<unsigned char>(f.payload[0]);
            }
            // Gives the family's number, not its name: an IPv4 /32 is recorded as 2/32.
            c.allowed.push_back(std::to_string(fam) + "/" + std::to_string(prefix));
          }
        }
      }
    }
    // Recorded before the verdict, so refused configurations show up as well.
    configured.push_back(c);
    const auto err = set_device_errors.find(c.endpoint);
    const int32_t code = err == set_device_errors.end() ? 0 : err->second;
    // A refusal leaves the current endpoint alone, and later dumps still speak for the one
    // accepted before.
    if (code == 0) {
      current_endpoint_ = c.endpoint;
      if (on_configured) on_configured(c.endpoint);
    }
    // An error message with code 0 is netlink's acknowledgement, so success and refusal share this
    // reply.
    return {nl_error_reply(code, 2)};
  }
  if (cmd == 0) {
    ++dumps;
    // Handshake and received bytes are set or zero together, depending on the last accepted
    // endpoint.
    const bool answers = answering_endpoints.count(current_endpoint_) > 0;
    return {wg_device_reply({{answers ? 1700000000 : 0, answers ? 148 : 0}}, family_id), nl_done_reply()};
  }
  return {nl_error_reply(-EOPNOTSUPP)};
}

}  // namespace q72test
