// The running-instance probe against scripted servers on loopback: only a
// complete 200 answer counts, every other answer or silence lets the start go
// on, within the probe's time limit and whatever proxy the environment names.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/instance_probe.h"
#include "tests/app/shell/scripted_http_server.h"

using namespace std::chrono_literals;
using q72::probe_running_instance;
using q72test::ScriptedHttpServer;

TEST(InstanceProbe, OnlyACompleteOkAnswerMeansARunningCopy) {
  struct Case {
    const char* name;
    std::string reply;
    bool running;
  };
  // The rows turn on two things: status 200 and the blank line that ends the headers. The second
  // row announces 100000 bytes and sends none, yet counts as a running copy, so the answer must
  // not depend on the body. The last row has the same status but no blank line.
  const Case cases[] = {
      {"the status endpoint's answer", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK", true},
      {"headers only, the body never comes", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", true},
      {"another status", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false},
      {"a server error", "HTTP/1.1 500 Internal Server Error\r\n\r\n", false},
      {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n", false},
      {"headers cut short", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", false},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server(0, c.reply);
    EXPECT_EQ(probe_running_instance("127.0.0.1", server.port()), c.running) << c.name;
    const auto lines = server.request_lines();
    // Stops before lines[0] is read from an empty list, and holds the probe to one request: a bad
    // answer must not make it ask again.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0], "GET /q72-show HTTP/1.1") << c.name;
  }
}

TEST(InstanceProbe, SilenceAndRefusalAreNoAnswerAndEndWithinTheLimit) {
  {
    ScriptedHttpServer silent(0, "");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_running_instance("127.0.0.1", silent.port()));
    // The start must not hang on a peer that never answers.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  }
  int free_port = 0;
  {
    // The server lives only inside this block; its port number outlives it, so the probe below
    // meets a port whose server is gone.
    ScriptedHttpServer gone(0, "x");
    free_port = gone.port();
  }
  EXPECT_FALSE(probe_running_instance("127.0.0.1", free_port));
}

TEST(InstanceProbe, ProxySettingsOfTheEnvironmentAreIgnored) {
  ScriptedHttpServer server(0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
  // A probe that went through this server would get 403 and leave a request line here; the two
  // checks at the end catch either sign.
  ScriptedHttpServer proxy(0, "HTTP/1.1 403 Forbidden\r\n\r\n");
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::setenv(var, proxy_url.c_str(), 1);
  // The result is checked only after the variables are unset, so a failure cannot leave them set
  // for later tests.
  const bool running = probe_running_instance("127.0.0.1", server.port());
  for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(var);
  EXPECT_TRUE(running);
  EXPECT_TRUE(proxy.request_lines().empty());
}
