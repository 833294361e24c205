/*
 * Provides a scripted TLS peer, hand-built DNS queries and a fixture that compares descriptor
 * counts around each test. SetUp makes the loop open its own descriptors, builds the client and
 * only then takes the baseline; TearDown closes the client's connections, lets the loop finish and
 * counts again. Whatever a test opens itself, a ScriptServer's pipe included, must be gone before
 * TearDown.
 */
#include "tests/engine/dns/doh_test_support.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

namespace q72test::doh {

static bool read_line_from(int fd, std::string& pending, std::string* line, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      *line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // With timeout 0 this still polls once, so accepted() picks up lines that have already
    // arrived.
    if (::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) <= 0) return false;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

ScriptServer::ScriptServer(const std::string& ip, const std::string& script, const LeafCert& cert) {
  std::string program = (std::filesystem::path(std::getenv("Q72_TEST_DIR")) / "doh_script_server").string();
  q72::SpawnOptions opts;
  opts.capture_stderr = false;
  std::string error;
  auto child = q72::ChildProcess::spawn({program, ip, "443", cert.cert.string(), cert.key.string(), script}, opts,
                                        &error);
  if (!child) throw std::runtime_error("cannot start the script server: " + error);
  child_ = std::move(*child);
  std::string line;
  if (!read_line_from(child_.stdout_fd(), pending_, &line, 5000) || line != "ready")
    throw std::runtime_error("script server did not start: " + script);
}

// The count covers lines the child has printed by now; a connection reported later shows up in a
// later call.
int ScriptServer::accepted() {
  std::string line;
  while (read_line_from(child_.stdout_fd(), pending_, &line, 0))
    if (line == "accept") ++accepted_;
  return accepted_;
}

std::string make_query(uint16_t id, const std::string& name) {
  std::string q;
  q += static_cast<char>(id >> 8);
  q += static_cast<char>(id & 0xff);
  // Flags 0x0100 ask for recursion, followed by one question and three zero counts. The explicit
  // length keeps the embedded zero bytes, which would otherwise end the string.
  q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q += static_cast<char>(dot - start);
    q += name.substr(start, dot - start);
    // Skips the dot, so a trailing one ends the loop and "a.test." encodes like "a.test".
    start = dot + 1;
  }
  q += std::string("\x00\x00\x01\x00\x01", 5);
  return q;
}

void run_loop_for(asio::io_context& io, std::chrono::milliseconds d) {
  if (io.stopped()) io.restart();
  io.run_for(d);
}

void DohClientFixture::SetUp() {
  // The loop's own descriptors (epoll, wake-up, timers) exist from here on.
  asio::ip::tcp::socket warm(io_);
  warm.open(asio::ip::tcp::v4());
  asio::steady_timer timer(io_, std::chrono::milliseconds(1));
  timer.wait();
  // Closed before the count; left open, it would raise the baseline by one and could hide a leak.
  warm.close();
  client_ = std::make_unique<q72::DohUpstreamClient>(io_);
  baseline_fds_ = open_fd_count();
}

void DohClientFixture::TearDown() {
  on_loop(io_, [&] { client_->close_all(); });
  // Cancelled operations finish through handlers, which need the loop to run before the
  // descriptors are counted.
  run_loop_for(io_, std::chrono::milliseconds(20));
  EXPECT_EQ(open_fd_count(), baseline_fds_) << "a descriptor was left open";
}

}  // namespace q72test::doh
