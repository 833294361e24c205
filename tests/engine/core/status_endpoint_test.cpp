// The status endpoint on 127.0.0.1:8554 inside the sandbox: curl and raw
// sockets against the running engine loop.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/core/status_endpoint.h"
#include "tests/support/service_fixture.h"
#include "tests/support/local_client.h"

namespace q72test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t STATUS_PORT = 8554;
const std::string LOCALHOST = "127.0.0.1";
const std::string SHOW_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";

std::string status_reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class StatusEndpointTest : public ServiceFixture {
 protected:
  // Protection on, with a guard stand-in that comes up, so it stays on.
  std::unique_ptr<q72::Q72AdBlockService> start_engine(const std::string& extra_json = "") {
    root_helper_cmd = guard_cmd({"ready"});
    guard_timings.startup_delay = 10ms;
    auto svc = make_service(q72::Platform::Linux, R"({"schema_version": 4, "enabled": true)" + extra_json + "}");
    svc->start_background_servers();
    EXPECT_TRUE(svc->wait_for_servers(5s));
    return svc;
  }

  // Sends `request` (then half-closes when asked) and reads until the server
  // closes.
  static ReadResult exchange(const std::string& request, bool half_close = false,
                             std::chrono::milliseconds limit = 2000ms) {
    auto conn = tcp_connect(LOCALHOST, STATUS_PORT);
    if (!conn) return {};
    send_all(conn.get(), request);
    if (half_close) ::shutdown(conn.get(), SHUT_WR);
    return read_for(conn.get(), 1 << 20, limit);
  }
};

TEST_F(StatusEndpointTest, StatusReplyCarriesTheServicesCurrentValues) {
  auto svc = start_engine(R"(, "killswitch_enabled": true, "mtu_value": 1380, "total_queries": 7, "blocked_queries": 3)");
  const std::string rules = std::to_string(svc->filter_engine().rules_count());
  const std::string body = R"({"running": true, "wireguard": false, "killswitch": true, "mtu": 1380, "rules": )" +
                           rules + R"(, "total": 7, "blocked": 3, "dns_ms": 0.0})";
  EXPECT_EQ(run_ok({"curl", "-s", "-i", "--max-time", "2", "http://127.0.0.1:8554/"}), status_reply(body));

  svc->tunnel().set_wireguard_active(true);
  svc->resolver().set_last_latency_ms(12.3);
  svc->record_event("ads.example", true);
  svc->pause_protection(5);
  const std::string paused = R"({"running": false, "wireguard": true, "killswitch": true, "mtu": 1380, "rules": )" +
                             rules + R"(, "total": 8, "blocked": 4, "dns_ms": 12.3})";
  EXPECT_EQ(run_ok({"curl", "-s", "--max-time", "2", "http://127.0.0.1:8554/status"}), paused);
}

TEST(IpcStatusBody, MembersInOrderWithShortestLatency) {
  q72::IpcStatus s;
  s.running = true;
  s.mtu = 1420;
  s.rules = 845;
  s.total = 1234567890123;
  EXPECT_EQ(q72::serialize_ipc_status(s),
            R"({"running": true, "wireguard": false, "killswitch": false, "mtu": 1420, "rules": 845, )"
            R"("total": 1234567890123, "blocked": 0, "dns_ms": 0.0})");
  struct Case {
    double ms;
    const char* text;
  } cases[] = {{0.0, "0.0"}, {12.3, "12.3"}, {100.0, "100.0"}, {0.1 + 0.2, "0.30000000000000004"},
               {998.9, "998.9"}, {1e6, "1000000.0"}};
  for (const auto& c : cases) {
    s.dns_ms = c.ms;
    const std::string body = q72::serialize_ipc_status(s);
    EXPECT_EQ(body.substr(body.rfind(": ") + 2), std::string(c.text) + "}") << c.ms;
  }
}

TEST_F(StatusEndpointTest, ShowRequestGetsTheFixedReplyAndReachesTheHook) {
  auto svc = start_engine();
  auto shown = std::make_shared<std::atomic<int>>(0);
  svc->set_on_show_requested([shown] { shown->fetch_add(1); });
  const std::string status = status_reply(q72::serialize_ipc_status(svc->ipc_status()));
  struct Case {
    const char* what;
    std::string request;
    bool show;
  } cases[] = {
      {"probe with headers", "GET /q72-show HTTP/1.1\r\nHost: 127.0.0.1:8554\r\nAccept: */*\r\n\r\n", true},
      {"the path anywhere in the line", "GET /state?from=/q72-show HTTP/1.1\r\n", true},
      {"bytes that are no text", "\xff\xfe /q72-show \x80\r\n", true},
      {"capitals", "GET /Q72-SHOW HTTP/1.1\r\n", false},
      {"anything else", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false},
  };
  int shows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadResult r = exchange(c.request);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.data, c.show ? SHOW_REPLY : status);
    if (c.show) ++shows;
  }
  EXPECT_EQ(SHOW_REPLY.size(), 59u);
  EXPECT_EQ(shown->load(), shows);

  // The single-instance probe of a second start: a GET with a 0.6 s limit.
  EXPECT_EQ(run_ok({"curl", "-s", "--noproxy", "*", "--max-time", "0.6", "http://127.0.0.1:8554/q72-show"}), "OK");
  EXPECT_EQ(shown->load(), shows + 1);

  // A failing hook still gets the client its reply.
  svc->set_on_show_requested([] { throw std::runtime_error("window gone"); });
  EXPECT_EQ(exchange("GET /q72-show HTTP/1.1\r\n").data, SHOW_REPLY);
}

TEST_F(StatusEndpointTest, RequestLineEndsAtLineFeedOrHalfCloseAndIsBounded) {
  auto svc = start_engine();
  const std::string status = status_reply(q72::serialize_ipc_status(svc->ipc_status()));
  EXPECT_EQ(exchange("", true).data, status) << "empty line, sending side closed";
  EXPECT_EQ(exchange("GET /q72-show", true).data, SHOW_REPLY) << "no line feed, sending side closed";
  EXPECT_EQ(exchange(std::string(64 * 1024, 'a') + "\n").data, status) << "longest line";

  const auto t0 = Clock::now();
  const ReadResult overlong = exchange(std::string(64 * 1024 + 1, 'a'));
  EXPECT_TRUE(overlong.closed);
  EXPECT_EQ(overlong.data, "");
  EXPECT_LT(Clock::now() - t0, 2s) << "an overlong line must fail at once, not wait for the time limit";
}

TEST_F(StatusEndpointTest, SilentClientIsDisconnectedWithoutReply) {
  auto svc = start_engine();
  auto conn = tcp_connect(LOCALHOST, STATUS_PORT);
  ASSERT_TRUE(conn);
  send_all(conn.get(), "GET / HTTP/1.1");  // no line end
  const auto t0 = Clock::now();
  const ReadResult r = read_for(conn.get(), 1, 6000ms);
  const double waited = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.data, "");
  EXPECT_GT(waited, 2.5);
  EXPECT_LT(waited, 4.5);
}

// The show request a second start sends must get through connections that
// sit idle on every place: the one idle longest makes room.
TEST_F(StatusEndpointTest, AFullEndpointClosesTheConnectionIdleLongestToMakeRoom) {
  server_limits.max_ipc_clients = 2;
  auto svc = start_engine();
  auto oldest = tcp_connect(LOCALHOST, STATUS_PORT);
  std::this_thread::sleep_for(100ms);
  auto idle = tcp_connect(LOCALHOST, STATUS_PORT);
  ASSERT_TRUE(oldest && idle);
  std::this_thread::sleep_for(200ms);

  EXPECT_EQ(exchange("GET /q72-show HTTP/1.1\r\n").data, SHOW_REPLY);
  const ReadResult closed = read_for(oldest.get(), 1, 1000ms);
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.data, "");
  ASSERT_TRUE(send_all(idle.get(), "GET /q72-show HTTP/1.1\r\n"));
  EXPECT_EQ(read_for(idle.get(), SHOW_REPLY.size(), 2000ms).data, SHOW_REPLY);
}

}  // namespace
}  // namespace q72test
