/*
 * A single thread accepts TLS connections one after another, reads one request from each, picks an
 * answer by path and writes its bytes unchanged before closing. The builders at the top produce
 * those bytes as complete HTTP/1.1 responses. The test's thread and the server's share a State,
 * with answers, requests and the hold flag under its mutex, while an atomic stop flag and an
 * eventfd end the waits. The constructor listens before it starts the thread, so clients can
 * connect once it returns, and the destructor joins the thread before it closes what the thread
 * uses.
 */
#include "tests/support/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace q72test {

namespace {

// Content-Length comes from the body, so "ok" gives 2. Each line in extra_headers must bring its
// own CRLF, because the blank line that ends the head follows directly.
HttpsAnswer typed_answer(int status, const char* content_type, const std::string& body,
                         const std::string& extra_headers) {
  return {"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + content_type + "\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body,
          false};
}

}  // namespace

HttpsAnswer http_answer(int status, const std::string& body, const std::string& extra_headers) {
  return typed_answer(status, "text/plain", body, extra_headers);
}

HttpsAnswer json_answer(int status, const std::string& body) {
  return typed_answer(status, "application/json", body, "");
}

// A body "hello" with chunk_size 2 goes out as chunks of 2, 2 and 1 bytes and then the zero chunk;
// an empty body is the zero chunk alone. chunk_size must be above 0, or the loop would not
// advance.
HttpsAnswer chunked_answer(int status, const std::string& body, size_t chunk_size) {
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " X\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  char hex[32];
  for (size_t i = 0; i < body.size(); i += chunk_size) {
    const std::string part = body.substr(i, chunk_size);
    // Chunk sizes are hexadecimal on the wire: 16 bytes are announced as "10".
    std::snprintf(hex, sizeof hex, "%zx\r\n", part.size());
    out += hex + part + "\r\n";
  }
  return {out + "0\r\n\r\n", false};
}

HttpsAnswer http_redirect(const std::string& location) {
  return http_answer(302, "", "Location: " + location + "\r\n");
}

// Works on its own copy, so the answer passed in can be reused untrickled.
HttpsAnswer trickled(HttpsAnswer answer, size_t bytes, std::chrono::milliseconds gap) {
  answer.trickle_bytes = bytes;
  answer.trickle_gap = gap;
  return answer;
}

struct HttpsTestServer::State {
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  // Written once at shutdown and not read back, so it stays readable and ends later polls too.
  int wake_fd = -1;
  // Atomic because the poll loops test it without holding mu.
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable released;
  bool held = false;
  std::map<std::string, HttpsAnswer> answers;
  std::optional<HttpsAnswer> any_path;
  std::vector<std::string> requests;
  std::thread thread;

  void run();
  void serve(int fd);
  // Waits until fd is readable; false when the server stops first.
  bool wait_readable(int fd, int timeout_ms);
  // Sleeps `ms`; false when the server stops first.
  bool pause(int ms);
};

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("HttpsTestServer: " + what); }

// Header names are case-insensitive, hence the lowered copy. The leading CRLF ties the match to
// the start of a line, and 17 is the length of the searched text, CRLF included. A missing or
// unreadable number counts as 0, meaning no body.
size_t content_length(const std::string& head) {
  std::string low;
  for (char c : head) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = low.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  try {
    return std::stoul(low.substr(at + 17));
  } catch (const std::exception&) {
    return 0;
  }
}

// Tested before each read, so a request can pass this by less than one 4096-byte buffer.
constexpr size_t MAX_REQUEST = 1 << 20;

}  // namespace

bool HttpsTestServer::State::wait_readable(int fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int n = ::poll(fds, 2, timeout_ms);
  // A hangup or error counts as readable, so the caller's next read reports it. A timeout gives
  // false as well.
  return n > 0 && !stop.load() && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool HttpsTestServer::State::pause(int ms) {
  pollfd wake{wake_fd, POLLIN, 0};
  // Only a poll that runs out its time returns 0; a wake-up or a poll error ends the pause with
  // false.
  return ::poll(&wake, 1, ms) == 0 && !stop.load();
}

void HttpsTestServer::State::run() {
  while (!stop.load()) {
    if (!wait_readable(listen_fd, -1)) continue;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Served on this same thread, so later clients wait in the listen backlog until this one is
    // done.
    serve(fd);
    ::close(fd);
  }
}

void HttpsTestServer::State::serve(int fd) {
  // A client that gives up on the handshake (an untrusted certificate) must
  // not hold the server: bounded blocking waits.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string request;
  size_t head_end = std::string::npos, want = std::string::npos;
  if (SSL_accept(ssl) == 1) {
    char buf[4096];
    while (request.size() < MAX_REQUEST) {
      // The length is worked out once, when the blank line arrives: a head of 100 bytes with
      // Content-Length 20 gives 100 + 4 + 20 = 124. Testing this before reading matters, since
      // another read after a complete request would block until the receive timeout.
      if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos)
        want = head_end + 4 + content_length(request.substr(0, head_end));
      if (want != std::string::npos && request.size() >= want) break;
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
  }
  // A failed handshake or an unfinished head is neither recorded nor answered; a body cut short
  // still is.
  if (head_end != std::string::npos) {
    std::string path;
    const size_t sp1 = request.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
    // "GET /a HTTP/1.1" gives "/a", and a query string stays part of the path. Without a second
    // blank inside the head the path stays empty.
    if (sp2 != std::string::npos && sp2 < head_end) path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    HttpsAnswer answer = http_answer(404, "not found\n");
    {
      std::unique_lock lk(mu);
      // Recorded before the wait, so a test can see a request whose answer is still held. The wait
      // gives up mu, and the lookup comes after it, so an answer set during the hold is used.
      // After 20 seconds it goes on even if still held.
      requests.push_back(request);
      released.wait_for(lk, std::chrono::seconds(20), [this] { return !held || stop.load(); });
      if (auto it = answers.find(path); it != answers.end()) {
        answer = it->second;
      } else if (any_path) {
        answer = *any_path;
      }
    }
    if (answer.stall) {
      // Until the client closes (its read timeout) or the server stops.
      char buf[256];
      while (wait_readable(fd, 30000) && SSL_read(ssl, buf, sizeof buf) > 0) {
      }
    } else {
      const size_t head = answer.bytes.find("\r\n\r\n");
      // When trickling, the head goes out whole and only the body is split. A head of 80 bytes, a
      // body of 10 and trickle_bytes 4 give writes of 80, 4, 4 and 2, with a gap before each but
      // the first.
      const size_t first = answer.trickle_bytes == 0 || head == std::string::npos ? answer.bytes.size() : head + 4;
      size_t sent = 0;
      while (sent < answer.bytes.size()) {
        if (sent >= first && !pause(static_cast<int>(answer.trickle_gap.count()))) break;
        const size_t len = sent < first ? first - sent : std::min(answer.trickle_bytes, answer.bytes.size() - sent);
        const int n = SSL_write(ssl, answer.bytes.data() + sent, static_cast<int>(len));
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      SSL_shutdown(ssl);
    }
  }
  // SSL_set_fd() does not hand over the descriptor, so it is still open here and run() closes it.
  SSL_free(ssl);
  // OpenSSL keeps its error queue per thread, so one connection's errors would otherwise carry
  // over to the next.
  ERR_clear_error();
}

HttpsTestServer::HttpsTestServer(const std::string& ip, uint16_t port, const LeafCert& leaf)
    : s_(std::make_unique<State>()) {
  // A client that leaves mid-answer must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  s_->ctx = SSL_CTX_new(TLS_server_method());
  if (s_->ctx == nullptr) fail("SSL_CTX_new");
  if (SSL_CTX_use_certificate_chain_file(s_->ctx, leaf.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(s_->ctx, leaf.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    // The destructor does not run when the constructor throws, so each failure path frees the
    // context itself.
    SSL_CTX_free(s_->ctx);
    fail("cannot load " + leaf.cert.string());
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    // Taken before close(), which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    SSL_CTX_free(s_->ctx);
    fail("cannot listen on " + ip + ":" + std::to_string(port) + ": " + why);
  }
  s_->listen_fd = fd;
  s_->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because run() reads the context and both descriptors without a lock.
  s_->thread = std::thread([s = s_.get()] { s->run(); });
}

HttpsTestServer::~HttpsTestServer() {
  {
    std::lock_guard lk(s_->mu);
    // Set under mu so that a serve() between testing its condition and going to sleep cannot miss
    // the notification.
    s_->stop.store(true);
  }
  s_->released.notify_all();
  const uint64_t one = 1;
  (void)!::write(s_->wake_fd, &one, sizeof one);
  // The descriptors and the context are in use until the thread has ended.
  s_->thread.join();
  ::close(s_->listen_fd);
  ::close(s_->wake_fd);
  SSL_CTX_free(s_->ctx);
}

// Replaces an earlier answer for the same path and takes precedence over answer_all().
void HttpsTestServer::answer(const std::string& path, HttpsAnswer answer) {
  std::lock_guard lk(s_->mu);
  s_->answers[path] = std::move(answer);
}

void HttpsTestServer::answer_all(HttpsAnswer answer) {
  std::lock_guard lk(s_->mu);
  s_->any_path = std::move(answer);
}

std::vector<std::string> HttpsTestServer::requests() {
  std::lock_guard lk(s_->mu);
  return s_->requests;
}

void HttpsTestServer::clear_requests() {
  std::lock_guard lk(s_->mu);
  s_->requests.clear();
}

// Holds requests that are not yet past their wait; an answer already being written goes on.
void HttpsTestServer::hold_answers() {
  std::lock_guard lk(s_->mu);
  s_->held = true;
}

void HttpsTestServer::release_answers() {
  {
    std::lock_guard lk(s_->mu);
    s_->held = false;
  }
  s_->released.notify_all();
}

}  // namespace q72test
