// Plain DNS upstreams against scripted servers on port 53 inside the sandbox.
#include "engine/dns/plain_dns.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "tests/engine/dns/dns_test_util.h"
#include "tests/engine/dns/run_coro.h"
#include "tests/engine/dns/scripted_dns_server.h"
#include "tests/support/sandbox_env.h"

using namespace q72;
using namespace q72test;
using namespace std::chrono_literals;

namespace {

// The mixed letter case matters: run_cases compares what each server received with QUERY byte for
// byte, so a client that lowers the name before sending fails.
const std::string QUERY = make_query(0x5151, "Host.Example.net", 1);
const std::string GOOD = a_reply_to(QUERY, 10, 0, 0, 1);
const std::string OTHER_GOOD = a_reply_to(QUERY, 10, 0, 0, 2);
// The header and question still match QUERY, so the padded message passes as a reply to it. It is
// built from QUERY and must stay below it, because these globals are initialised in order of
// declaration.
const std::string BIG = [] {
  std::string r = reply_to(QUERY);
  return r + std::string(60000 - r.size(), 'x');  // trailing bytes: only the size matters here
}();

// Overwrites the ID in network byte order, so 0x5152 becomes the bytes 0x51 0x52. The message is
// taken by value and the caller's copy stays as it was; it must hold at least two bytes.
std::string with_id(std::string m, unsigned id) {
  m[0] = static_cast<char>(id >> 8);
  m[1] = static_cast<char>(id & 0xFF);
  return m;
}

// Everything an off-path sender or a broken server might put first.
std::vector<std::string> forgeries() {
  // GOOD carries flags 0x8180. Turning byte 2 from 0x81 into 0x01 clears only the response bit, so
  // ID, question and record are all still right.
  std::string query_bit = GOOD;
  query_bit[2] = 0x01;
  return {
      with_id(a_reply_to(QUERY, 6, 6, 6, 6), 0x5152),                             // wrong ID
      a_reply_to(with_id(make_query(0, "evil.example", 1), 0x5151), 6, 6, 6, 6),  // wrong name
      a_reply_to(with_id(make_query(0, "host.example.net", 28), 0x5151), 6, 6, 6, 6),  // wrong type
      query_bit,                                                                  // not a response
      GOOD.substr(0, 11),                                                         // too short
  };
}

DnsScript answer(std::string bytes, std::chrono::milliseconds delay = 0ms) {
  return [bytes, delay](const std::string&, int) { return std::vector<ScriptedReply>{{delay, bytes}}; };
}
// Over UDP nothing is sent back; over TCP the server takes an empty list as a reason to hold the
// connection open, so the client has to run into its own timeout.
DnsScript silent() {
  return [](const std::string&, int) { return std::vector<ScriptedReply>{}; };
}
// One query triggers all datagrams, sent in list order without a pause, so a genuine reply placed
// last arrives behind the forged ones.
DnsScript raw_udp(std::vector<std::string> datagrams) {
  return [datagrams](const std::string&, int) {
    std::vector<ScriptedReply> out;
    for (const auto& d : datagrams) out.push_back({0ms, d});
    return out;
  };
}
// The server counts queries per transport, so only the first one (n == 0) goes unanswered and a
// second try at the same address succeeds.
DnsScript silent_first_then(std::string bytes) {
  return [bytes](const std::string&, int n) {
    return n == 0 ? std::vector<ScriptedReply>{} : std::vector<ScriptedReply>{{0ms, bytes}};
  };
}

struct Server {
  std::string ip;
  DnsScript script;  // empty: nothing listens there
};

struct Case {
  const char* what;
  std::vector<Server> servers;
  std::vector<std::string> upstreams;
  std::optional<std::string> want;
  // Matched by position with the servers that were started; an entry with an empty script would
  // take no place here.
  std::vector<int> want_queries;  // per server
};

// Starts a case's servers on one transport, runs the query against the upstream list, then checks
// the result, the number of queries each server saw and the open descriptors. `query` takes the
// upstreams and the message and returns the coroutine to run.
template <typename Query>
void run_cases(const std::vector<Case>& cases, bool tcp, Query query) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted before the servers exist and after they are gone: a scripted
    // server's thread may still hold the connection it accepted when the call
    // returns, which is not the call's descriptor.
    const int fds_before = open_fd_count();
    std::vector<std::unique_ptr<ScriptedDnsServer>> servers;
    for (const auto& s : c.servers) {
      if (!s.script) continue;
      // The transport given nullptr stays closed, so a client that used the wrong one would get no
      // answer.
      servers.push_back(tcp ? std::make_unique<ScriptedDnsServer>(s.ip, nullptr, s.script)
                            : std::make_unique<ScriptedDnsServer>(s.ip, s.script, nullptr));
    }
    // Blocks until the coroutine ends. The servers answer meanwhile because each runs on its own
    // thread.
    const auto got = run_coro(query(c.upstreams, QUERY));
    // Stops the whole table on a mismatch, which also guards the dereference of c.want below.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(to_hex(*got), to_hex(*c.want));
    }
    for (std::size_t i = 0; i < servers.size() && i < c.want_queries.size(); ++i) {
      EXPECT_EQ(tcp ? servers[i]->tcp_queries() : servers[i]->udp_queries(), c.want_queries[i]) << "server " << i;
      for (const auto& q : servers[i]->queries()) EXPECT_EQ(q, QUERY) << "query must go out unchanged";
    }
    // Each destructor joins its thread and closes its sockets, so the servers no longer add to the
    // count taken next.
    servers.clear();
    // A descriptor left open by the call stays open; one that the machine's
    // load kept a moment longer in another thread of the test goes soon.
    EXPECT_TRUE(q72test::eventually([&] { return open_fd_count() <= fds_before; }, 10s))
        << "a socket of the call was left open: " << open_fd_count() << " open, " << fds_before << " before";
  }
}

}  // namespace

// Runs the table against UDP-only servers. Each case with a server has its own loopback addresses,
// so a late datagram from one case cannot turn up in another.
TEST(PlainDns, Udp) {
  auto forged = forgeries();
  // A zero-length datagram is legal in UDP and makes a receive return 0 bytes, which here must not
  // be taken for a closed connection or an answer.
  forged.push_back("");  // an empty datagram
  auto forged_then_good = forged;
  forged_then_good.push_back(GOOD);
  const std::vector<Case> cases = {
      {"empty list", {}, {}, std::nullopt, {}},
      {"first resolver answers, second never asked",
       {{"127.0.1.1", answer(GOOD)}, {"127.0.1.2", answer(OTHER_GOOD)}},
       {"127.0.1.1", "127.0.1.2"},
       GOOD,
       {1, 0}},
      {"forged replies sent first are ignored, the real answer wins",
       {{"127.0.2.1", raw_udp(forged_then_good)}},
       {"127.0.2.1"},
       GOOD,
       {1}},
      {"only forged replies: the resolver is skipped after its wait",
       {{"127.0.3.1", raw_udp(forged)}, {"127.0.3.2", answer(OTHER_GOOD)}},
       {"127.0.3.1", "127.0.3.2"},
       OTHER_GOOD,
       {1, 1}},
      {"answer after 1.3 s is skipped",
       {{"127.0.4.1", answer(GOOD, 1300ms)}, {"127.0.4.2", answer(OTHER_GOOD)}},
       {"127.0.4.1", "127.0.4.2"},
       OTHER_GOOD,
       {1, 1}},
      {"refused resolver and unusable address text are skipped",
       {{"127.0.5.2", answer(OTHER_GOOD)}},
       {"127.0.5.1", "not-an-address", "::1", "127.0.5.2"},
       OTHER_GOOD,
       {1}},
      {"same address twice is tried twice",
       {{"127.0.6.1", silent_first_then(GOOD)}},
       {"127.0.6.1", "127.0.6.1"},
       GOOD,
       {2}},
      {"nobody answers", {{"127.0.7.1", silent()}}, {"127.0.7.1"}, std::nullopt, {1}},
      {"a 60,000-byte answer arrives whole", {{"127.0.8.1", answer(BIG)}}, {"127.0.8.1"}, BIG, {1}},
  };
  run_cases(cases, false, [](auto ups, auto q) { return query_udp_dns(ups, q); });
}

// The same expectations over TCP, plus those that only a stream has: several frames on one
// connection, bad length prefixes and a body that is cut off.
TEST(PlainDns, Tcp) {
  // The frames are joined into one byte string, so the client has to find the message borders from
  // the length prefixes alone.
  std::string forged_stream;
  for (const auto& f : forgeries()) {
    // The 11-byte forgery is left out because a length below the header size makes the client give
    // up the connection; a case of its own below covers that.
    if (f.size() >= 12) forged_stream += tcp_frame(f);
  }
  const std::string big = BIG.substr(0, 20000);
  // In the length prefix case a good frame follows the short one, so getting OTHER_GOOD proves
  // that the client left the connection. In the cut case 102 bytes are the 2-byte prefix plus 100
  // of the 300 announced, after which the server closes.
  const std::vector<Case> cases = {
      {"empty list", {}, {}, std::nullopt, {}},
      {"first resolver answers, second never asked",
       {{"127.0.11.1", answer(tcp_frame(GOOD))}, {"127.0.11.2", answer(tcp_frame(OTHER_GOOD))}},
       {"127.0.11.1", "127.0.11.2"},
       GOOD,
       {1, 0}},
      {"replies that do not answer the query are skipped on the same connection",
       {{"127.0.12.1", answer(forged_stream + tcp_frame(GOOD))}},
       {"127.0.12.1"},
       GOOD,
       {1}},
      {"length prefix 11 moves on without reading the body",
       {{"127.0.13.1", answer(tcp_frame(GOOD.substr(0, 11)) + tcp_frame(GOOD))},
        {"127.0.13.2", answer(tcp_frame(OTHER_GOOD))}},
       {"127.0.13.1", "127.0.13.2"},
       OTHER_GOOD,
       {1, 1}},
      {"300 bytes announced, 100 sent, then closed",
       {{"127.0.14.1", answer(tcp_frame(BIG.substr(0, 300)).substr(0, 102))},
        {"127.0.14.2", answer(tcp_frame(OTHER_GOOD))}},
       {"127.0.14.1", "127.0.14.2"},
       OTHER_GOOD,
       {1, 1}},
      {"silent resolver is skipped after its wait",
       {{"127.0.15.1", silent()}, {"127.0.15.2", answer(tcp_frame(OTHER_GOOD))}},
       {"127.0.15.1", "127.0.15.2"},
       OTHER_GOOD,
       {1, 1}},
      {"refused connection and unusable address text are skipped",
       {{"127.0.16.2", answer(tcp_frame(OTHER_GOOD))}},
       {"127.0.16.1", "bogus", "127.0.16.2"},
       OTHER_GOOD,
       {1}},
      {"same address twice is tried twice",
       {{"127.0.17.1", [](const std::string& q, int n) {
          // The first connection gets the 11-byte frame and the second a proper reply. That reply
          // equals GOOD because the query arrives unchanged.
          return std::vector<ScriptedReply>{{0ms, n == 0 ? tcp_frame(GOOD.substr(0, 11)) : tcp_frame(a_reply_to(q, 10, 0, 0, 1))}};
        }}},
       {"127.0.17.1", "127.0.17.1"},
       GOOD,
       {2}},
      {"a 20,000-byte answer arrives whole", {{"127.0.18.1", answer(tcp_frame(big))}}, {"127.0.18.1"}, big, {1}},
  };
  run_cases(cases, true, [](auto ups, auto q) { return query_tcp_dns(ups, q); });
}
