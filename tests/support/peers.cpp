/*
 * Builds the surroundings of a network test: addresses on lo, certificates, bind mounts, and
 * dnsdist and dnsmasq running as child processes. Each server class turns its options into a
 * configuration or an argument list, then hands the command and a combined readiness check to a
 * PeerProcess, which starts it, drains its output on a thread and polls until the check passes.
 * Helper commands run to their end and failures become exceptions carrying the command text.
 * Changes to lo or to mounts first check that the test is in its own namespace.
 */
#include "tests/support/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/process.h"
#include "common/unique_fd.h"
#include "tests/support/dns_probe.h"
#include "tests/support/sandbox_env.h"

namespace fs = std::filesystem;

namespace q72test {
namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string command_text(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Runs a helper command to its end; throws with its output when it fails.
std::string must_run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 30s) {
  // The outcome is looked at before the exit code, because a program that never started or was cut
  // off has no exit code of its own to report.
  const auto r = q72::run_process(argv, limit);
  if (r.outcome == q72::RunResult::Outcome::SpawnFailed) fail(command_text(argv) + ": " + r.error);
  if (r.outcome == q72::RunResult::Outcome::TimedOut) fail(command_text(argv) + ": timed out");
  if (r.code != 0) fail(command_text(argv) + ": exit " + std::to_string(r.code) + "\n" + r.out + r.err);
  return r.out;
}

// Callers run this before their first change, so a test started outside the sandbox throws instead
// of altering the machine's own addresses or mounts.
void require_namespace(const char* kind, const std::string& what) {
  if (!in_own_namespace(kind)) fail(what + ": refusing outside the test sandbox's " + kind + " namespace");
}

// IPv4 or IPv6 literal in its canonical text form; empty when it is neither.
std::string canonical_ip(const std::string& ip, int* family = nullptr) {
  unsigned char buf[sizeof(in6_addr)];
  char text[INET6_ADDRSTRLEN] = {};
  // The text is parsed to bytes and printed back, so different spellings compare equal:
  // 2001:DB8:0:0::1 becomes 2001:db8::1. When neither family parses, *family keeps the value the
  // caller gave it.
  for (int af : {AF_INET, AF_INET6}) {
    if (::inet_pton(af, ip.c_str(), buf) == 1 && ::inet_ntop(af, buf, text, sizeof text)) {
      if (family) *family = af;
      return text;
    }
  }
  return {};
}

bool is_loopback_v4(const std::string& ip) { return ip.rfind("127.", 0) == 0; }

// Values written into openssl and dnsmasq configuration lines.
void check_token(const std::string& value, const std::string& allowed_extra, const std::string& what) {
  // A newline, quote or comma that slipped through would start another configuration line or
  // another list entry, so only letters, digits and the caller's extra characters pass.
  if (value.empty()) fail(what + ": empty");
  for (char c : value) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && allowed_extra.find(c) == std::string::npos) fail(what + ": unexpected character in '" + value + "'");
  }
}

// Gives two lowercase digits per byte, so 8 bytes become 16 digits. A short read throws, so the
// result never has fewer random bytes than asked for.
std::string random_hex(size_t bytes) {
  std::ifstream in("/dev/urandom", std::ios::binary);
  std::string raw(bytes, '\0');
  if (!in.read(raw.data(), static_cast<std::streamsize>(bytes))) fail("cannot read /dev/urandom");
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Work folder of a peer: inside the sandbox's HOME, which the launcher removes.
fs::path make_work_dir(const std::string& prefix) {
  const char* home = std::getenv("HOME");
  fs::path base = home && *home && fs::is_directory(home) ? fs::path(home) : fs::path("/tmp");
  // mkdtemp replaces the six X in this buffer, so the same string holds the real folder name
  // afterwards.
  std::string tmpl = (base / ("q72-" + prefix + ".XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) fail("mkdtemp: " + std::string(std::strerror(errno)));
  return tmpl;
}

// Appends, because several peers of one test share the list. Without HOME nothing is recorded and
// the peer still runs.
void record_pid(pid_t pid) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return;
  std::ofstream out(fs::path(home) / ".q72-pids", std::ios::app);
  out << pid << "\n";
}

std::map<pid_t, pid_t> parent_map() {
  std::map<pid_t, pid_t> parents;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string n = e.path().filename().string();
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // The program name sits in parentheses and may itself hold spaces or a ')', so parsing starts
    // after the last one. From "42 (a) b) S 7" the rest is "S 7": state S, parent 7. A process
    // that ended since the folder was listed has no readable stat and is skipped.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long ppid = 0;
    if (rest >> state >> ppid) parents[static_cast<pid_t>(std::stol(n))] = static_cast<pid_t>(ppid);
  }
  return parents;
}

// Children a peer forked (dnsmasq serves each TCP client from one) would keep
// its sockets open past its own end.
void kill_descendants(pid_t root) {
  const auto parents = parent_map();
  std::vector<pid_t> found{root};
  // The list grows while it is walked, which reaches grandchildren too. With root 10, child 11 and
  // its child 12 it becomes 10, 11, 12. The killing loop starts at index 1 and so leaves the root
  // to the caller.
  for (size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, ppid] : parents)
      if (ppid == found[i]) found.push_back(pid);
  for (size_t i = 1; i < found.size(); ++i) ::kill(found[i], SIGKILL);
}

// Makes a single-quoted Lua string: backslashes and quotes get a backslash, and a newline becomes
// \n because such a string cannot run over a raw line end. For example, it's becomes 'it\'s'.
std::string lua_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "'";
}

std::string host_port(const std::string& ip, uint16_t port) {
  // IPv6 needs brackets to set the address apart from the port: ::1 and 443 give [::1]:443. Text
  // that is no IP literal keeps the AF_INET preset and gets none.
  int af = AF_INET;
  canonical_ip(ip, &af);
  return (af == AF_INET6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

}  // namespace

// ---- addresses --------------------------------------------------------------

void add_lo_address(const std::string& ip) {
  require_namespace("net", "add_lo_address");
  int af = 0;
  const std::string canon = canonical_ip(ip, &af);
  if (canon.empty()) fail("add_lo_address: not an IP address: " + ip);
  const std::string prefix = canon + (af == AF_INET ? "/32" : "/128");
  auto present = [&] {
    const std::string listing = must_run({"ip", "-o", af == AF_INET ? "-4" : "-6", "addr", "show", "dev", "lo"});
    return listing.find(" " + canon + "/") != std::string::npos;
  };
  if (present()) return;
  std::vector<std::string> argv = {"ip", af == AF_INET ? "-4" : "-6", "addr", "add", prefix, "dev", "lo"};
  // Skips duplicate address detection, so a server can bind the address without waiting for it.
  if (af == AF_INET6) argv.push_back("nodad");
  const auto r = q72::run_process(argv, 10s);
  // A failed add still counts as success if the address is there now, for instance because another
  // process added it after the first look.
  if (r.code != 0 && !present()) fail(command_text(argv) + ": " + r.out + r.err + r.error);
}

// ---- certificates -------------------------------------------------------------

TestCa make_test_ca(const fs::path& dir, const std::string& common_name) {
  check_token(common_name, " ._-", "CA name");
  fs::create_directories(dir);
  TestCa ca{dir, dir / "ca.pem", dir / "ca.key"};
  const fs::path cnf = dir / "ca.cnf";
  write_file(cnf,
             "[req]\ndistinguished_name = dn\nprompt = no\n"
             "[dn]\nCN = " + common_name + "\n"
             "[v3_ca]\nbasicConstraints = critical,CA:TRUE\n"
             "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n");
  // The serial is 8 random bytes whose first hex digit is forced to 1, so f3… becomes 13…. That
  // keeps the top bit clear and the number positive and nonzero, while two CAs of the same name
  // still get different serials.
  must_run({"openssl", "req", "-x509", "-config", cnf.string(), "-extensions", "v3_ca", "-newkey", "ec",
            "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca.key.string(), "-out",
            ca.cert.string(), "-days", "3650", "-set_serial", "0x" + random_hex(8).replace(0, 1, "1")});
  fs::permissions(ca.key, fs::perms::owner_read | fs::perms::owner_write);
  return ca;
}

LeafCert make_leaf_cert(const TestCa& ca, const fs::path& dir, const std::vector<std::string>& ip_sans,
                        const std::vector<std::string>& dns_sans, const std::string& name) {
  check_token(name, "._-", "certificate name");
  std::string sans;
  for (const auto& ip : ip_sans) {
    if (canonical_ip(ip).empty()) fail("make_leaf_cert: not an IP address: " + ip);
    sans += (sans.empty() ? "IP:" : ",IP:") + ip;
  }
  for (const auto& dns : dns_sans) {
    check_token(dns, ".-*_", "DNS name");
    sans += (sans.empty() ? "DNS:" : ",DNS:") + dns;
  }
  fs::create_directories(dir);
  LeafCert leaf{dir / (name + ".pem"), dir / (name + ".key")};
  const fs::path cnf = dir / (name + ".cnf");
  const fs::path csr = dir / (name + ".csr");
  write_file(cnf,
             "[req]\ndistinguished_name = dn\nprompt = no\n"
             "[dn]\nCN = " + name + "\n"
             "[v3_leaf]\nbasicConstraints = critical,CA:FALSE\n"
             "keyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n"
             "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n" +
                 (sans.empty() ? std::string() : "subjectAltName = " + sans + "\n"));
  must_run({"openssl", "req", "-new", "-config", cnf.string(), "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", leaf.key.string(), "-out", csr.string()});
  // The request above brings only the name and the public key. The extensions, including the
  // alternative names, are added in this signing step from the v3_leaf section of the same
  // configuration file.
  must_run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca.cert.string(), "-CAkey", ca.key.string(),
            "-set_serial", "0x" + random_hex(8).replace(0, 1, "1"), "-days", "365", "-extfile", cnf.string(),
            "-extensions", "v3_leaf", "-out", leaf.cert.string()});
  fs::permissions(leaf.key, fs::perms::owner_read | fs::perms::owner_write);
  return leaf;
}

// Replaces an earlier value, so the last CA set wins, and child processes that inherit the
// environment see it too. It changes the process environment, so call it while no other thread
// reads that.
void set_ssl_cert_file(const TestCa& ca) { ::setenv("SSL_CERT_FILE", ca.cert.c_str(), 1); }

// ---- mounts -----------------------------------------------------------------------

void bind_file(const fs::path& src, const fs::path& target) {
  require_namespace("mnt", "bind_file");
  if (!fs::exists(src)) fail("bind_file: no such source: " + src.string());
  if (!fs::exists(target)) {
    // Normalizing first makes the prefix test honest: /etc/../home/x becomes /home/x and is
    // refused, although it begins with /etc/.
    const std::string t = target.lexically_normal().string();
    const bool in_etc = t.rfind("/etc/", 0) == 0, in_run = t.rfind("/run/", 0) == 0;
    if (!(in_etc && is_private_layer("/etc")) && !(in_run && is_private_layer("/run")))
      fail("bind_file: target does not exist (only /etc and /run are private here): " + t);
    fs::create_directories(target.parent_path());
    // A bind mount needs both ends to be of the same kind, a folder over a folder or a file over a
    // file, so the placeholder follows the source.
    if (fs::is_directory(src)) {
      fs::create_directory(target);
    } else {
      write_file(target, "");
    }
  }
  if (::mount(src.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    fail("bind_file: mount " + src.string() + " over " + target.string() + ": " + std::strerror(errno));
}

void unbind_file(const fs::path& target) {
  require_namespace("mnt", "unbind_file");
  // With no flags a target still in use makes the call fail instead of being detached later. A
  // placeholder that bind_file created stays behind after the unmount.
  if (::umount2(target.c_str(), 0) != 0)
    fail("unbind_file: " + target.string() + ": " + std::strerror(errno));
}

// ---- readiness ------------------------------------------------------------------------

ReadyCheck tcp_ready(const std::string& ip, uint16_t port) {
  // The address is captured by value because the check runs later, repeatedly, when the caller's
  // string may be gone.
  return [ip, port] { return tcp_listening(ip, port); };
}

ReadyCheck udp_dns_ready(const std::string& ip, uint16_t port) {
  // Any nonempty reply passes, an error answer included, since only the server's presence matters.
  // Each try may wait 200 ms, which counts against the limit of PeerProcess::start.
  return [ip, port] { return !udp_exchange(ip, port, dns_query(0x5159, "ready.q72.test"), 200ms).empty(); };
}

ReadyCheck all_ready(std::vector<ReadyCheck> checks) {
  // Checks run in the given order and stop at the first failure, so cheap ones belong in front.
  // Every poll begins again with the first one, and an empty list is ready at once.
  return [checks = std::move(checks)] {
    for (const auto& c : checks)
      if (!c()) return false;
    return true;
  };
}

// Port 0 lets the kernel choose a TCP port, getsockname writes the choice back into the address,
// and the UDP socket then tries that same number. If TCP got 40001 but UDP 40001 is taken, the
// next attempt starts over. Both sockets close on return, so the port is not reserved for the
// caller.
uint16_t free_local_port() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    q72::UniqueFd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!tcp || ::bind(tcp.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
    socklen_t len = sizeof a;
    if (::getsockname(tcp.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) continue;
    q72::UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (udp && ::bind(udp.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return ntohs(a.sin_port);
  }
  fail("no free local port");
}

// ---- PeerProcess ------------------------------------------------------------------------

struct PeerProcess::State {
  std::string name;
  std::optional<q72::ChildProcess> child;
  // The thread works on a plain pointer to this State. Moving a PeerProcess moves only the owning
  // pointer, so the address stays valid, but the thread must be joined before the State is
  // destroyed.
  std::thread drain;
  std::atomic<bool> stop_drain{false};
  mutable std::mutex mu;
  std::string out;

  static constexpr size_t KEEP = 256 * 1024;

  void append(const char* data, size_t n) {
    std::lock_guard<std::mutex> lock(mu);
    out.append(data, n);
    // Drops the oldest bytes: 262000 kept plus 4096 new make 266096, so the first 3952 go and
    // 262144 remain.
    if (out.size() > KEEP) out.erase(0, out.size() - KEEP);
  }

  // Reads everything the program writes; once it is told to stop, it leaves
  // at the first quiet moment (grandchildren may hold the pipe open).
  void run_drain(q72::UniqueFd fd) {
    char buf[4096];
    while (true) {
      pollfd p{fd.get(), POLLIN, 0};
      // The 50 ms timeout is what lets the thread notice stop_drain on a silent pipe. The flag is
      // read only after a quiet interval, so output already waiting is collected first.
      const int r = ::poll(&p, 1, 50);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        if (stop_drain) return;
        continue;
      }
      if (r < 0) return;
      // A hang-up also wakes poll, and read then returns 0 once every writer has closed the pipe,
      // which ends the thread without stop_drain.
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      append(buf, static_cast<size_t>(n));
    }
  }
};

PeerProcess::PeerProcess(std::string name) : s_(std::make_unique<State>()) { s_->name = std::move(name); }

PeerProcess::~PeerProcess() {
  if (s_) stop();
}

// The source is left without a State. stop and the query methods accept that, while start needs an
// object that still has one.
PeerProcess::PeerProcess(PeerProcess&&) noexcept = default;

PeerProcess& PeerProcess::operator=(PeerProcess&& o) noexcept {
  if (this != &o) {
    // The old program has to end first: destroying a State whose thread is still joinable would
    // terminate the test process.
    if (s_) stop();
    s_ = std::move(o.s_);
  }
  return *this;
}

void PeerProcess::start(const std::vector<std::string>& argv, const ReadyCheck& ready,
                        std::chrono::milliseconds limit) {
  // Joins the previous drain thread, so no late output of the old run can land in the buffer
  // cleared next.
  stop();
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->out.clear();
  }
  q72::SpawnOptions opts;
  opts.capture_stdout = true;
  opts.stderr_to_stdout = true;
  std::string error;
  auto child = q72::ChildProcess::spawn(argv, opts, &error);
  if (!child) fail(s_->name + ": cannot start " + command_text(argv) + ": " + error);
  // Recorded before the wait for readiness, so a test that dies during startup leaves its child on
  // the list.
  record_pid(child->pid());
  // The stop above left the flag set. The new thread would otherwise leave at its first quiet
  // interval and the output after that would be lost.
  s_->stop_drain = false;
  s_->drain = std::thread(&State::run_drain, s_.get(), child->take_stdout());
  s_->child = std::move(child);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // An ended child is looked for before ready(), so another program that already answers on the
    // same port cannot make a child that has exited look ready.
    if (!s_->child->running()) {
      // The status is taken before stop() discards the child. stop() also joins the drain thread,
      // so the output() in the message includes what the program wrote last.
      const int status = s_->child->status().value_or(-1);
      stop();
      fail(s_->name + ": " + command_text(argv) + " ended (status " + std::to_string(status) +
           ") before it was ready:\n" + output());
    }
    // The check comes before the deadline test, so it runs at least once even with a limit of
    // zero, and a slow check can carry the wait past the limit.
    if (ready()) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      stop();
      fail(s_->name + ": " + command_text(argv) + " not ready within " + std::to_string(limit.count()) +
           " ms:\n" + output());
    }
    std::this_thread::sleep_for(10ms);
  }
}

void PeerProcess::stop() {
  if (!s_) return;
  if (s_->child) {
    if (s_->child->running()) {
      // Descendants go first, while the parent is alive: once it ends, its children get another
      // parent and the walk from this PID would miss them.
      kill_descendants(s_->child->pid());
      s_->child->kill(SIGTERM);
      if (!s_->child->wait_for(2s)) {
        s_->child->kill(SIGKILL);
        s_->child->wait_for(5s);
      }
    }
    s_->child.reset();  // reaps, or leaves a background reaper
  }
  // Set after the child is gone, so the thread has its last words to read before it leaves.
  // Calling stop() again finds no child and no joinable thread and does nothing.
  s_->stop_drain = true;
  if (s_->drain.joinable()) s_->drain.join();
}

bool PeerProcess::running() { return s_ && s_->child && s_->child->running(); }

pid_t PeerProcess::pid() const { return s_ && s_->child ? s_->child->pid() : -1; }

std::string PeerProcess::output() const {
  if (!s_) return {};
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->out;
}

const std::string& PeerProcess::name() const {
  // A static string, so the returned reference stays valid when there is no State to refer to.
  static const std::string none;
  return s_ ? s_->name : none;
}

// ---- DnsdistPeer ---------------------------------------------------------------------------

DnsdistPeer::DnsdistPeer(const TestCa& ca, DnsdistOptions options)
    : options_(std::move(options)), process_("dnsdist") {
  if (options_.listen_ips.empty()) fail("DnsdistPeer: no listen address");
  if (options_.upstream.empty() && options_.spoof.empty()) fail("DnsdistPeer: neither spoof nor upstream");
  for (const auto& ip : options_.listen_ips) {
    if (canonical_ip(ip).empty()) fail("DnsdistPeer: not an IP address: " + ip);
    // 127.x.x.x and ::1 already belong to lo. Other addresses must be added before dnsdist starts,
    // or it could not bind them.
    if (!is_loopback_v4(ip) && ip != "::1") add_lo_address(ip);
  }
  dir_ = make_work_dir("dnsdist");
  // A leaf made here lives in the work folder and is deleted with it. One passed in stays where it
  // is, and its files must last as long as dnsdist may be restarted.
  leaf_ = options_.leaf ? *options_.leaf : make_leaf_cert(ca, dir_, options_.listen_ips, options_.dns_names, "dnsdist");
  control_port_ = free_local_port();
  // Each call releases its sockets on return, so the second could be given the first one's number
  // again.
  do plain_port_ = free_local_port();
  while (plain_port_ == control_port_);

  std::ostringstream c;
  // The control address and key in this file serve both sides: the server reads them at startup,
  // and console() points a client at the same file. 32 bytes in base64 are 44 characters, so
  // substr cuts off the newline openssl prints.
  c << "setSecurityPollSuffix('')\n"
    << "setACL({'0.0.0.0/0', '::/0'})\n"
    << "setLocal('127.0.0.1:" << plain_port_ << "')\n"
    << "controlSocket('127.0.0.1:" << control_port_ << "')\n"
    << "setKey('" << must_run({"openssl", "rand", "-base64", "32"}).substr(0, 44) << "')\n";
  for (const auto& ip : options_.listen_ips) {
    c << "addDOHLocal(" << lua_quote(host_port(ip, options_.port)) << ", " << lua_quote(leaf_.cert.string())
      << ", " << lua_quote(leaf_.key.string()) << ", " << lua_quote(options_.path);
    if (options_.idle_timeout_s > 0) c << ", {idleTimeout=" << options_.idle_timeout_s << "}";
    c << ")\n";
  }
  if (!options_.upstream.empty()) c << "newServer({address=" << lua_quote(options_.upstream) << "})\n";
  // Rules are tried in the order they were added, so the caller's lines must precede the AllRule
  // below, which would otherwise answer every query first.
  c << options_.extra_lua << "\n";
  if (options_.upstream.empty()) {
    c << "addAction(AllRule(), SpoofAction({";
    for (size_t i = 0; i < options_.spoof.size(); ++i) c << (i ? ", " : "") << lua_quote(options_.spoof[i]);
    c << "}))\n";
  }
  config_ = dir_ / "dnsdist.conf";
  write_file(config_, c.str());
  ::chmod(config_.c_str(), 0600);
  start();
}

DnsdistPeer::~DnsdistPeer() {
  // The server stops before its files are removed. The error code form of remove_all reports a
  // failed removal without throwing out of the destructor.
  process_.stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void DnsdistPeer::start() {
  // Listening sockets only: a probe query or connection would show in the
  // counters the tests read.
  std::vector<ReadyCheck> checks{tcp_ready("127.0.0.1", control_port_), tcp_ready("127.0.0.1", plain_port_)};
  for (const auto& ip : options_.listen_ips) checks.push_back(tcp_ready(ip, options_.port));
  // The program stays in the foreground, so the PID that PeerProcess holds is the server's own.
  // Ready means that the console, plain DNS and every DoH address all listen.
  process_.start({"dnsdist", "--supervised", "--disable-syslog", "-C", config_.string()}, all_ready(checks), 15s);
}

void DnsdistPeer::stop() { process_.stop(); }

void DnsdistPeer::restart() {
  stop();
  start();
}

bool DnsdistPeer::running() { return process_.running(); }

std::string DnsdistPeer::console(const std::string& lua) {
  // Starts a second, short-lived dnsdist as the client, so the server must be running. A failed
  // command or one longer than 10 s throws.
  return must_run({"dnsdist", "-C", config_.string(), "-c", "-e", lua}, 10s);
}

// showDOHFrontends() prints a header row and one row per frontend; the first
// columns are "#", "Address" and then one counter per header word.
DohStats DnsdistPeer::doh_stats() {
  const std::string text = console("showDOHFrontends()");
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> header;
  DohStats st;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // The header fixes which position each counter has, so the columns are found by name even if
    // their order differs. Lines before it are ignored.
    if (w.size() >= 2 && w[0] == "#" && w[1] == "Address") {
      header = w;
      continue;
    }
    if (header.empty() || w.size() < 3 || w[0].find_first_not_of("0123456789") != std::string::npos) continue;
    auto column = [&](const std::string& name) -> uint64_t {
      // Names must match whole, so HTTP does not pick up HTTP/1. The first two columns are not
      // counters and are skipped. Two frontends with 3 and 4 under HTTP add up to 7 connections.
      for (size_t i = 2; i < header.size() && i < w.size(); ++i)
        if (header[i] == name) return std::stoull(w[i]);
      fail("dnsdist: no column " + name + " in:\n" + text);
    };
    st.connections += column("HTTP");
    st.http1_queries += column("HTTP/1");
    st.http2_queries += column("HTTP/2");
    st.get_queries += column("GET");
    st.post_queries += column("POST");
    st.valid_responses += column("Valid");
  }
  // A header without rows leaves all counters at zero, while text without a header throws, so
  // changed output cannot pass for no traffic.
  if (header.empty()) fail("dnsdist: unexpected showDOHFrontends() output:\n" + text);
  return st;
}

std::string DnsdistPeer::url(const std::string& ip) const {
  const std::string host = ip.empty() ? options_.listen_ips.front() : ip;
  const std::string port = options_.port == 443 ? "" : ":" + std::to_string(options_.port);
  int af = AF_INET;
  canonical_ip(host, &af);
  return "https://" + (af == AF_INET6 ? "[" + host + "]" : host) + port + options_.path;
}

// ---- PlainDnsPeer -----------------------------------------------------------------------------

PlainDnsPeer::PlainDnsPeer(PlainDnsOptions options) : options_(std::move(options)), process_("dnsmasq") {
  if (options_.listen_ips.empty()) fail("PlainDnsPeer: no listen address");
  for (const auto& ip : options_.listen_ips) {
    if (canonical_ip(ip).empty()) fail("PlainDnsPeer: not an IP address: " + ip);
    if (!is_loopback_v4(ip) && ip != "::1") add_lo_address(ip);
  }
  for (const auto& r : options_.records) {
    // The name goes into a comma-separated option later, where a comma of its own would add a
    // field.
    check_token(r.name, ".-_", "record name");
    if (canonical_ip(r.address).empty()) fail("PlainDnsPeer: not an IP address: " + r.address);
  }
  start();
}

PlainDnsPeer::~PlainDnsPeer() { process_.stop(); }

void PlainDnsPeer::start() {
  // The machine's configuration, resolvers and hosts file are shut out, so answers come only from
  // the options given here. Binding each address instead of the wildcard leaves the same port free
  // on others. The query log goes to stderr and so into output().
  std::vector<std::string> argv = {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                   "--no-hosts", "--no-poll", "--bind-interfaces", "--pid-file=", "--user=root",
                                   "--log-facility=-", "--log-queries",
                                   "--port=" + std::to_string(options_.port),
                                   "--local-ttl=" + std::to_string(options_.ttl)};
  std::vector<ReadyCheck> checks;
  for (const auto& ip : options_.listen_ips) {
    argv.push_back("--listen-address=" + ip);
    // This probe is a real query, so ready.q72.test can show up in the query log that output()
    // returns.
    checks.push_back(udp_dns_ready(ip, options_.port));
    checks.push_back(tcp_ready(ip, options_.port));
  }
  // One host record holds one address of each family, so a name with several
  // addresses gets one record per address.
  for (const auto& r : options_.records) argv.push_back("--host-record=" + r.name + "," + r.address);
  // The # matches any domain, and the missing address after the last slash makes the answer
  // NXDOMAIN. Names with a host record above are still served from it.
  if (options_.nxdomain_for_others) argv.push_back("--address=/#/");
  // The caller's options come last, after all the ones built from the other fields.
  argv.insert(argv.end(), options_.extra_args.begin(), options_.extra_args.end());
  process_.start(argv, all_ready(checks), 15s);
}

void PlainDnsPeer::stop() { process_.stop(); }

void PlainDnsPeer::restart() {
  stop();
  start();
}

bool PlainDnsPeer::running() { return process_.running(); }

}  // namespace q72test
