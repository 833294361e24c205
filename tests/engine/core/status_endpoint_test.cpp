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
#include "tests/support/service_owners.h"

namespace q72test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The curl addresses and Host headers below spell out 8554 themselves, so a change here has to be
// made there as well.
constexpr uint16_t STATUS_PORT = 8554;
const std::string LOCALHOST = "127.0.0.1";
// Content-Length counts only the two bytes of "OK"; the whole reply is 59 bytes, which a test
// below checks.
const std::string SHOW_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";

// Replies are compared byte for byte, so header order, spelling and line ends all matter. The
// length is in bytes, taken from the body passed in.
std::string status_reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class StatusEndpointTest : public ServiceFixture {
 protected:
  // Protection on, with a guard stand-in that comes up, so it stays on.
  std::unique_ptr<q72::Q72AdBlockService> start_engine(const std::string& extra_json = "") {
    // The guard command and its short delay are filled in before the service is built, so they
    // already apply when protection starts.
    root_helper_cmd = guard_cmd({"ready"});
    guard_timings.startup_delay = 10ms;
    // extra_json is pasted in after the "enabled" member, so it must be empty or begin with a
    // comma, as in `, "mtu_value": 1380`. Anything else makes the settings invalid JSON.
    auto svc = make_service(q72::Platform::Linux, R"({"schema_version": 4, "enabled": true)" + extra_json + "}");
    svc->start_background_servers();
    // Waiting here lets callers connect at once. It is an EXPECT because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(svc->wait_for_servers(5s));
    return svc;
  }

  // Sends `request` (then half-closes when asked) and reads until the server
  // closes.
  static ReadResult exchange(const std::string& request, bool half_close = false,
                             std::chrono::milliseconds limit = 2000ms) {
    auto conn = tcp_connect(LOCALHOST, STATUS_PORT);
    // A refused connection gives an empty result, so the caller's comparison fails with a readable
    // message and no null connection is used.
    if (!conn) return {};
    send_all(conn.get(), request);
    // Closes only the sending direction: the server sees the end of the request, while the reply
    // can still be read.
    if (half_close) ::shutdown(conn.get(), SHUT_WR);
    // The 1 MiB cap is far above any reply here, so the read ends when the server closes or the
    // limit runs out. The result's `closed` tells the two apart.
    return read_for(conn.get(), 1 << 20, limit);
  }
};

// Two requests around a set of changes show that the reply is built from live values. One blocked
// event takes total from 7 to 8 and blocked from 3 to 4, and the pause turns "running" false while
// the kill switch stays true.
TEST_F(StatusEndpointTest, StatusReplyCarriesTheServicesCurrentValues) {
  auto svc = start_engine(R"(, "killswitch_enabled": true, "mtu_value": 1380, "total_queries": 7, "blocked_queries": 3)");
  // Asked of the engine, so the test does not depend on the size of the rule list. The same text
  // is used for both replies, so nothing in between may change the count.
  const std::string rules = std::to_string(owners(*svc).filter_engine().rules_count());
  const std::string body = R"({"running": true, "wireguard": false, "killswitch": true, "mtu": 1380, "rules": )" +
                           rules + R"(, "total": 7, "blocked": 3, "dns_ms": 0.0})";
  // With -i curl prints the headers as well, so this compares the complete reply; the second
  // request below compares the body alone.
  EXPECT_EQ(run_ok({"curl", "-s", "-i", "--max-time", "2", "http://127.0.0.1:8554/"}), status_reply(body));

  owners(*svc).tunnel().set_wireguard_active(true);
  owners(*svc).resolver().set_last_latency_ms(12.3);
  svc->record_event("ads.example", true);
  svc->pause_protection(5);
  const std::string paused = R"({"running": false, "wireguard": true, "killswitch": true, "mtu": 1380, "rules": )" +
                             rules + R"(, "total": 8, "blocked": 4, "dns_ms": 12.3})";
  EXPECT_EQ(run_ok({"curl", "-s", "--max-time", "2", "http://127.0.0.1:8554/status"}), paused);
}

// Checks the exact text, including ", " and ": " spacing. Fields not set here must still appear,
// as false or 0, and the total is chosen too large for 32 bits.
TEST(IpcStatusBody, MembersInOrderWithShortestLatency) {
  q72::IpcStatus s;
  s.running = true;
  s.mtu = 1420;
  s.rules = 845;
  s.total = 1234567890123;
  EXPECT_EQ(q72::serialize_ipc_status(s),
            R"({"running": true, "wireguard": false, "killswitch": false, "mtu": 1420, "rules": 845, )"
            R"("total": 1234567890123, "blocked": 0, "dns_ms": 0.0})");
  // Whole numbers keep ".0" and 1e6 is written without an exponent. Otherwise the shortest digits
  // that read back as the same double are used, which for 0.1 + 0.2 takes all 17.
  struct Case {
    double ms;
    const char* text;
  } cases[] = {{0.0, "0.0"}, {12.3, "12.3"}, {100.0, "100.0"}, {0.1 + 0.2, "0.30000000000000004"},
               {998.9, "998.9"}, {1e6, "1000000.0"}};
  for (const auto& c : cases) {
    s.dns_ms = c.ms;
    const std::string body = q72::serialize_ipc_status(s);
    // dns_ms is the last member, so the last ": " stands before its value. Skipping those two
    // characters leaves, for example, "12.3}", which is why the brace is added to the expected
    // text.
    EXPECT_EQ(body.substr(body.rfind(": ") + 2), std::string(c.text) + "}") << c.ms;
  }
}

// What the program's own clients send: the second start's probe (libcurl)
// and a status query.
const std::string SHOW_REQUEST = "GET /q72-show HTTP/1.1\r\nHost: 127.0.0.1:8554\r\nAccept: */*\r\n\r\n";

// The rows also fix which check wins. A foreign Host is refused even on the show path, and another
// method is reported as such even there. Marks of another site count only against the show path:
// the same Sec-Fetch-Site: cross-site leaves /status a Status request.
TEST(IpcRequestKind, OnlyOurOwnHostGetsStateAndOnlyItsUnmarkedGetOfTheExactPathShows) {
  using q72::IpcRequest;
  // Ends in its own line end, so one more "\r\n" after it closes the head. In the folded row a
  // blank is put before it, which turns it into a continuation of X-A.
  const std::string host = "Host: 127.0.0.1:8554\r\n";
  struct Case {
    const char* what;
    std::string head;
    IpcRequest kind;
  } cases[] = {
      {"the probe", SHOW_REQUEST, IpcRequest::Show},
      {"by name, bare line ends, no blank line yet", "GET /q72-show HTTP/1.0\nhost:LocalHost:8554", IpcRequest::Show},
      {"status", "GET / HTTP/1.1\r\n" + host + "\r\n", IpcRequest::Status},
      {"status under any other path", "GET /status HTTP/1.1\r\n" + host + "\r\n", IpcRequest::Status},
      {"the path inside a query", "GET /pixel.gif?q=/q72-show HTTP/1.1\r\n" + host + "\r\n", IpcRequest::Status},
      {"the path in capitals", "GET /Q72-SHOW HTTP/1.1\r\n" + host + "\r\n", IpcRequest::Status},
      {"a browser's preflight", "OPTIONS /pixel.gif?q=/q72-show HTTP/1.1\r\n" + host +
                                    "Origin: http://ads.example\r\nAccess-Control-Request-Method: GET\r\n\r\n",
       IpcRequest::OtherMethod},
      {"a form post to the path", "POST /q72-show HTTP/1.1\r\n" + host + "\r\n", IpcRequest::OtherMethod},
      {"a page whose name points here", "GET / HTTP/1.1\r\nHost: rebind.example:8554\r\n\r\n",
       IpcRequest::ForeignHost},
      {"its show request", "GET /q72-show HTTP/1.1\r\nHost: rebind.example:8554\r\n\r\n", IpcRequest::ForeignHost},
      {"our address on another port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", IpcRequest::ForeignHost},
      {"our address without the port", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", IpcRequest::ForeignHost},
      // What a browser adds when another site's page makes it fetch the path
      // (an image of it, say); the probe sends none of it.
      {"a page's image of the path", "GET /q72-show HTTP/1.1\r\n" + host +
                                         "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n"
                                         "Sec-Fetch-Dest: image\r\nReferer: https://ads.example/page\r\n\r\n",
       IpcRequest::ForeignSite},
      {"a page of another local port", "GET /q72-show HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-site\r\n\r\n",
       IpcRequest::ForeignSite},
      {"another site's Origin alone", "GET /q72-show HTTP/1.1\r\n" + host + "Origin: http://ads.example\r\n\r\n",
       IpcRequest::ForeignSite},
      {"the null Origin", "GET /q72-show HTTP/1.1\r\n" + host + "Origin: null\r\n\r\n", IpcRequest::ForeignSite},
      {"another site's Referer alone", "GET /q72-show HTTP/1.1\r\n" + host + "Referer: http://ads.example/\r\n\r\n",
       IpcRequest::ForeignSite},
      {"a Referer of another port of ours",
       "GET /q72-show HTTP/1.1\r\n" + host + "Referer: http://127.0.0.1:8080/x\r\n\r\n", IpcRequest::ForeignSite},
      {"a Referer that only begins like ours",
       "GET /q72-show HTTP/1.1\r\n" + host + "Referer: http://127.0.0.1:8554.ads.example/\r\n\r\n",
       IpcRequest::ForeignSite},
      {"one mark of another site among ours",
       "GET /q72-show HTTP/1.1\r\n" + host + "Sec-Fetch-Site: none\r\nOrigin: http://ads.example\r\n\r\n",
       IpcRequest::ForeignSite},
      {"the address typed into a browser",
       "GET /q72-show HTTP/1.1\r\n" + host + "Sec-Fetch-Site: none\r\nSec-Fetch-User: ?1\r\n\r\n", IpcRequest::Show},
      {"our own origin, in capitals",
       "GET /q72-show HTTP/1.1\r\n" + host + "Origin: HTTP://LOCALHOST:8554\r\nReferer: http://127.0.0.1:8554/\r\n\r\n",
       IpcRequest::Show},
      {"a status request from another site", "GET /status HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n\r\n",
       IpcRequest::Status},
      {"no Host", "GET /q72-show HTTP/1.1\r\n\r\n", IpcRequest::Malformed},
      {"two Host lines", "GET / HTTP/1.1\r\n" + host + "Host: evil.example:8554\r\n\r\n", IpcRequest::Malformed},
      {"a folded line", "GET / HTTP/1.1\r\nX-A: 1\r\n " + host + "\r\n", IpcRequest::Malformed},
      {"a blank before the colon", "GET / HTTP/1.1\r\nHost : 127.0.0.1:8554\r\n\r\n", IpcRequest::Malformed},
      {"no version", "GET /q72-show\r\n" + host + "\r\n", IpcRequest::Malformed},
      {"bytes that are no text", "\xff\xfe /q72-show \x80\r\n" + host + "\r\n", IpcRequest::Malformed},
      {"nothing", "", IpcRequest::Malformed},
  };
  for (const auto& c : cases) EXPECT_EQ(q72::classify_ipc_request(c.head, 8554), c.kind) << c.what;
}

// Sends the same kinds of request over a real connection and checks both sides: the exact reply
// the client gets and whether the hook ran.
TEST_F(StatusEndpointTest, AForeignHostOrSiteOrAPreflightGetsNeitherStateNorTheShow) {
  auto svc = start_engine();
  // The hook holds its own share of the counter, so the counter lives as long as the hook does. It
  // is atomic because the hook may run on another thread than the test.
  auto shown = std::make_shared<std::atomic<int>>(0);
  svc->set_on_show_requested([shown] { shown->fetch_add(1); });
  // Taken once before the requests, so it matches only as long as they change none of the reported
  // values.
  const std::string status = status_reply(q72::serialize_ipc_status(svc->ipc_status()));
  struct Case {
    const char* what;
    std::string request;
    std::string reply;
  } cases[] = {
      {"the probe", SHOW_REQUEST, SHOW_REPLY},
      {"status", "GET / HTTP/1.1\r\nHost: localhost:8554\r\n\r\n", status},
      {"a page whose name points here",
       "GET / HTTP/1.1\r\nHost: rebind.example:8554\r\nOrigin: http://rebind.example:8554\r\n\r\n",
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"its show request", "GET /q72-show HTTP/1.1\r\nHost: rebind.example:8554\r\n\r\n",
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"another site's image of the show path",
       "GET /q72-show HTTP/1.1\r\nHost: 127.0.0.1:8554\r\nSec-Fetch-Site: cross-site\r\n"
       "Referer: https://ads.example/\r\n\r\n",
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"a preflight carrying the path",
       "OPTIONS /pixel.gif?q=/q72-show HTTP/1.1\r\nHost: 127.0.0.1:8554\r\nOrigin: http://ads.example\r\n"
       "Access-Control-Request-Method: GET\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"no Host", "GET /q72-show HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  // Counts the rows that expect the show reply, so the table alone decides how often the hook must
  // have run. With these rows that is once, for the probe.
  int shows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadResult r = exchange(c.request);
    // Even a refused client must see the connection closed, not just a reply followed by silence
    // until the read limit.
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.data, c.reply);
    if (c.reply == SHOW_REPLY) ++shows;
  }
  EXPECT_EQ(shown->load(), shows);

  // curl through a name that resolves here, as a rebinding page's browser would.
  EXPECT_EQ(run_ok({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "2", "--resolve",
                    "rebind.example:8554:127.0.0.1", "http://rebind.example:8554/"}),
            "403");
  // The refused request must not have reached the hook either, so the count stays where the loop
  // left it.
  EXPECT_EQ(shown->load(), shows);
}

TEST_F(StatusEndpointTest, ShowRequestGetsTheFixedReplyAndReachesTheHook) {
  auto svc = start_engine();
  auto shown = std::make_shared<std::atomic<int>>(0);
  svc->set_on_show_requested([shown] { shown->fetch_add(1); });
  EXPECT_EQ(exchange(SHOW_REQUEST).data, SHOW_REPLY);
  EXPECT_EQ(SHOW_REPLY.size(), 59u);
  // Read straight after the reply with no waiting, so the hook has to run before the client sees
  // the connection close.
  EXPECT_EQ(shown->load(), 1);

  // The single-instance probe of a second start: a GET with a 0.6 s limit.
  EXPECT_EQ(run_ok({"curl", "-s", "--noproxy", "*", "--max-time", "0.6", "http://127.0.0.1:8554/q72-show"}), "OK");
  EXPECT_EQ(shown->load(), 2);

  // A failing hook still gets the client its reply.
  svc->set_on_show_requested([] { throw std::runtime_error("window gone"); });
  EXPECT_EQ(exchange(SHOW_REQUEST).data, SHOW_REPLY);
}

TEST_F(StatusEndpointTest, RequestHeadEndsAtBlankLineOrHalfCloseAndIsBounded) {
  auto svc = start_engine();
  const std::string status = status_reply(q72::serialize_ipc_status(svc->ipc_status()));
  // The request stops after the Host line's own line end. Closing the sending side then stands in
  // for the blank line.
  EXPECT_EQ(exchange("GET /q72-show HTTP/1.1\r\nHost: 127.0.0.1:8554\r\n", true).data, SHOW_REPLY)
      << "no blank line, sending side closed";
  // The longest head that is read: exactly the limit, its blank line included.
  const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8554\r\nX-Pad: ";
  // Builds a head of exactly `size` bytes; the 4 stands for the closing "\r\n\r\n". The start is
  // 45 bytes, so a size of 100 gets 51 letters. A size below 49 would wrap the unsigned
  // subtraction.
  const auto padded = [&](std::size_t size) {
    return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
  };
  EXPECT_EQ(exchange(padded(q72::IPC_MAX_REQUEST_HEAD)).data, status) << "longest head";

  const auto t0 = Clock::now();
  // One byte over the limit, and the client gets a close with no reply at all, not an error
  // status.
  const ReadResult too_long = exchange(padded(q72::IPC_MAX_REQUEST_HEAD + 1));
  EXPECT_TRUE(too_long.closed);
  EXPECT_EQ(too_long.data, "");
  EXPECT_LT(Clock::now() - t0, 2s) << "an overlong head must fail at once, not wait for the time limit";
}

TEST_F(StatusEndpointTest, SilentClientIsDisconnectedWithoutReply) {
  auto svc = start_engine();
  auto conn = tcp_connect(LOCALHOST, STATUS_PORT);
  ASSERT_TRUE(conn);
  send_all(conn.get(), "GET / HTTP/1.1");  // no line end
  // Started after the send, so the measured wait can be a little shorter than the server's own;
  // the lower bound of 2.5 s leaves room for that.
  const auto t0 = Clock::now();
  // The 6 s limit lies well above the 4.5 s allowed below, so a server that never closes shows up
  // as `closed` being false.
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
  // Set before the engine starts. With two places, the two idle connections below fill the
  // endpoint and the show request is one too many.
  server_limits.max_ipc_clients = 2;
  auto svc = start_engine();
  auto oldest = tcp_connect(LOCALHOST, STATUS_PORT);
  // The gap makes it clear which connection has been idle longer.
  std::this_thread::sleep_for(100ms);
  auto idle = tcp_connect(LOCALHOST, STATUS_PORT);
  ASSERT_TRUE(oldest && idle);
  // Gives the engine time to take in both connections before the third one arrives; otherwise a
  // place could still be free and nothing would have to be closed.
  std::this_thread::sleep_for(200ms);

  EXPECT_EQ(exchange(SHOW_REQUEST).data, SHOW_REPLY);
  const ReadResult closed = read_for(oldest.get(), 1, 1000ms);
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.data, "");
  // The younger connection must have kept its place: it can still send a request and get the full
  // answer, so only the oldest was given up.
  ASSERT_TRUE(send_all(idle.get(), SHOW_REQUEST));
  EXPECT_EQ(read_for(idle.get(), SHOW_REPLY.size(), 2000ms).data, SHOW_REPLY);
}

}  // namespace
}  // namespace q72test
