/*
 * Sets up the far ends of a DoH test by running outside programs: openssl writes a CA and leaf
 * files, and child processes serve TLS from those paths, so a leaf must exist before either server
 * is constructed. ScriptServer follows its child through lines on stdout, while DnsdistDoh
 * questions the running daemon over its console with a key made at construction.
 */
#include "tests/engine/dns/doh_test_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace q72test::doh {

void add_lo_address(const std::string& ip) {
  std::string out;
  // An address already on lo makes ip fail with "File exists"; that counts as success, so the same
  // one can be added twice.
  int rc = run({"ip", "addr", "add", ip + "/32", "dev", "lo"}, &out);
  if (rc != 0 && out.find("File exists") == std::string::npos)
    throw std::runtime_error("ip addr add " + ip + ": " + out);
}

CertFiles make_test_ca(const fs::path& dir, const std::string& name) {
  CertFiles ca{dir / (name + ".pem"), dir / (name + ".key")};
  run_ok({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
          "-keyout", ca.key.string(), "-out", ca.cert.string(), "-days", "2", "-subj", "/CN=Q72 Test CA " + name,
          "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  return ca;
}

CertFiles make_leaf_cert(const CertFiles& ca, const fs::path& dir, const std::string& name, const std::string& san) {
  CertFiles leaf{dir / (name + ".pem"), dir / (name + ".key")};
  fs::path csr = dir / (name + ".csr"), ext = dir / (name + ".ext");
  // By default openssl does not copy extensions from the request, so the SAN is supplied at
  // signing through this file.
  write_file(ext, "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run_ok({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
          leaf.key.string(), "-out", csr.string(), "-subj", "/CN=" + name});
  run_ok({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca.cert.string(), "-CAkey", ca.key.string(),
          "-CAcreateserial", "-out", leaf.cert.string(), "-days", "2", "-extfile", ext.string()});
  return leaf;
}

// False means time-out, end of file or an error. Bytes after the newline, or a partial line, stay
// in pending, so successive calls on one descriptor must share the same buffer.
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
    // Recomputing the time left keeps a slow trickle from extending the deadline. The clamp to 0
    // matters because a negative timeout makes poll wait forever.
    if (::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) <= 0) return false;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

ScriptServer::ScriptServer(const std::string& ip, const std::string& script, const CertFiles& cert) {
  std::string program = (fs::path(std::getenv("Q72_TEST_DIR")) / "doh_script_server").string();
  q72::SpawnOptions opts;
  opts.capture_stderr = false;
  std::string error;
  auto child = q72::ChildProcess::spawn({program, ip, "443", cert.cert.string(), cert.key.string(), script}, opts,
                                        &error);
  if (!child) throw std::runtime_error("cannot start the script server: " + error);
  child_ = std::move(*child);
  std::string line;
  // Using the member pending_ keeps bytes read along with "ready", such as an early "accept" line,
  // for accepted() to count.
  if (!read_line_from(child_.stdout_fd(), pending_, &line, 5000) || line != "ready")
    throw std::runtime_error("script server did not start: " + script);
}

int ScriptServer::accepted() {
  std::string line;
  // A zero timeout drains what the pipe already holds without waiting. Each line is consumed once,
  // so the running total has to live in accepted_.
  while (read_line_from(child_.stdout_fd(), pending_, &line, 0))
    if (line == "accept") ++accepted_;
  return accepted_;
}

static bool tcp_port_open(const std::string& ip, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

DnsdistDoh::DnsdistDoh(const std::string& ip, const CertFiles& cert, const fs::path& dir) : ip_(ip) {
  // The trailing newline must go, because the key is placed inside a quoted Lua string and later
  // passed to -k.
  key_ = run_ok({"openssl", "rand", "-base64", "32"});
  while (!key_.empty() && (key_.back() == '\n' || key_.back() == '\r')) key_.pop_back();
  fs::path conf = dir / "dnsdist.conf";
  // http_connections() depends on the controlSocket and setKey lines. SpoofAction replies from
  // dnsdist itself, so no backend is configured.
  write_file(conf, "setSecurityPollSuffix(\"\")\n"
                   "setACL({'0.0.0.0/0'})\n"
                   "setLocal('127.0.0.1:5399')\n"
                   "controlSocket('127.0.0.1:5199')\n"
                   "setKey('" + key_ + "')\n"
                   "addDOHLocal('" + ip + ":443', '" + cert.cert.string() + "', '" + cert.key.string() +
                   "', '/dns-query')\n"
                   "addAction(AllRule(), SpoofAction('93.184.216.34'))\n");
  q72::SpawnOptions opts;
  opts.capture_stdout = false;
  opts.capture_stderr = false;
  std::string error;
  // With --supervised dnsdist stays in the foreground, so child_ is the daemon itself and
  // running() reflects its state.
  auto child = q72::ChildProcess::spawn({"dnsdist", "--supervised", "--disable-syslog", "-C", conf.string()}, opts,
                                        &error);
  if (!child) throw std::runtime_error("cannot start dnsdist: " + error);
  child_ = std::move(*child);
  // Polls up to 200 times with 50 ms pauses, about 10 s. Checking running() makes a daemon that
  // exits early fail at once.
  for (int i = 0; i < 200; ++i) {
    if (tcp_port_open(ip, 443) && tcp_port_open("127.0.0.1", 5199)) break;
    if (!child_.running()) throw std::runtime_error("dnsdist ended at start-up");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int DnsdistDoh::http_connections() {
  std::string out = run_ok({"dnsdist", "-c", "127.0.0.1:5199", "-k", key_, "-e", "showDOHFrontends()"});
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, address, http;
    fields >> index >> address >> http;
    if (address == ip_ + ":443") return std::stoi(http);
  }
  // No row matched this frontend's address, which differs from a row that reports 0 connections.
  return -1;
}

// Writes a 12-byte header, length-prefixed labels, then the root byte, type and class. "a.test"
// becomes 1 "a" 4 "test" and 24 bytes in all. Labels must stay within DNS's 63 bytes; the length
// is not checked here.
std::string make_query(uint16_t id, const std::string& name) {
  std::string q;
  q += static_cast<char>(id >> 8);
  q += static_cast<char>(id & 0xff);
  q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q += static_cast<char>(dot - start);
    q += name.substr(start, dot - start);
    start = dot + 1;
  }
  q += std::string("\x00\x00\x01\x00\x01", 5);
  return q;
}

void run_loop_for(asio::io_context& io, std::chrono::milliseconds d) {
  // A context that ran out of work stays stopped, and run_for would return at once without this
  // restart.
  if (io.stopped()) io.restart();
  io.run_for(d);
}

}  // namespace q72test::doh
