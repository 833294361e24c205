#pragma once
// Peers and loop helpers for the DNS-over-HTTPS tests: test certificates,
// resolver addresses on lo, the scripted TLS server and dnsdist.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "common/process.h"
#include "tests/support/sandbox_env.h"

namespace q72test::doh {

namespace fs = std::filesystem;

void add_lo_address(const std::string& ip);

struct CertFiles {
  fs::path cert;
  fs::path key;
};
CertFiles make_test_ca(const fs::path& dir, const std::string& name);
// A leaf signed by `ca`; `san` is an openssl subjectAltName value ("IP:1.1.1.1").
CertFiles make_leaf_cert(const CertFiles& ca, const fs::path& dir, const std::string& name, const std::string& san);

// tests/engine/dns/doh_script_server on <ip>:443 running one script.
class ScriptServer {
 public:
  ScriptServer(const std::string& ip, const std::string& script, const CertFiles& cert);
  // TCP connections accepted so far.
  int accepted();

 private:
  q72::ChildProcess child_;
  std::string pending_;
  int accepted_ = 0;
};

// dnsdist serving DoH on <ip>:443, every A query answered with 93.184.216.34.
class DnsdistDoh {
 public:
  DnsdistDoh(const std::string& ip, const CertFiles& cert, const fs::path& dir);
  // HTTP connections the DoH frontend has accepted, from dnsdist's console.
  int http_connections();

 private:
  std::string ip_;
  std::string key_;
  q72::ChildProcess child_;
};

// A DNS query for `name` (type A) with transaction ID `id`.
std::string make_query(uint16_t id, const std::string& name);

// Runs the loop until `aw` is done and hands back its result.
template <typename T>
T run_coro(asio::io_context& io, asio::awaitable<T> aw) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
    error = e;
    result = std::move(v);
    done = true;
  });
  if (io.stopped()) io.restart();
  while (!done && io.run_one() > 0) {
  }
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

// Runs `fn` on the loop (as the loop thread would) and returns when it ran.
template <typename F>
void on_loop(asio::io_context& io, F fn) {
  bool done = false;
  asio::post(io, [&] {
    fn();
    done = true;
  });
  if (io.stopped()) io.restart();
  while (!done && io.run_one() > 0) {
  }
}

// Lets the loop run for a while (idle watches, cancelled handlers).
void run_loop_for(asio::io_context& io, std::chrono::milliseconds d);

}  // namespace q72test::doh
