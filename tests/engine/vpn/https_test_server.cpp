/*
 * Serves scripted replies over TLS from one background thread that takes connections strictly one
 * after another. For each connection it completes the handshake, reads one request up to its
 * announced length, records it, waits while replies are held, and then sends the current reply
 * bytes and closes. The test's thread and the server's thread share the reply, the recorded
 * requests and the hold flag under one mutex, with a condition variable to end a hold. The static
 * builders only produce reply text; nothing is sent until it is handed to set_reply().
 */
#include "tests/engine/vpn/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace q72test {
namespace {

SSL_CTX* as_ctx(void* p) { return static_cast<SSL_CTX*>(p); }

// Header names may come in any case, so the search runs on a lower-cased copy. The leading line
// break ties the match to the start of a header line, and 17 is the length of the searched text:
// for "Content-Length: 12" stoul skips the space and returns 12. Without the header the result is
// 0, which means a request with no body.
size_t content_length(const std::string& head) {
  std::string low;
  for (char c : head) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = low.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::stoul(low.substr(at + 17));
}

}  // namespace

HttpsTestServer::HttpsTestServer(const std::string& ip, uint16_t port, const LeafCert& leaf) {
  // OpenSSL writes to the socket with write(): a client that hangs up after
  // refusing our certificate (while session tickets go out) must not end the
  // test process. The engine's own writes use MSG_NOSIGNAL.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, leaf.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, leaf.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    // A constructor that throws gets no destructor call, so each failure path here releases by
    // hand what it has acquired so far.
    if (ctx) SSL_CTX_free(ctx);
    throw std::runtime_error("TLS server context");
  }
  ctx_ = ctx;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 8) != 0) {
    ::close(listen_fd_);
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot listen on " + ip + ":" + std::to_string(port));
  }
  // Started last, because serve() uses the listening socket and the TLS context from its first
  // moment.
  thread_ = std::thread([this] { serve(); });
}

HttpsTestServer::~HttpsTestServer() {
  // stop_ is set before the wake-up so that a thread waiting on a held reply finds it true and
  // goes on. The join comes before the socket and the context are released, as the thread uses
  // both until it ends.
  stop_ = true;
  release_replies();
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(as_ctx(ctx_));
}

void HttpsTestServer::set_reply(std::string raw) {
  std::lock_guard lk(mu_);
  reply_ = std::move(raw);
}

std::vector<std::string> HttpsTestServer::requests() {
  std::lock_guard lk(mu_);
  return requests_;
}

void HttpsTestServer::clear_requests() {
  std::lock_guard lk(mu_);
  requests_.clear();
}

std::string HttpsTestServer::reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A body of 10 bytes with chunk_size 4 becomes chunks of 4, 4 and 2 bytes, then the closing chunk
// of size 0. Sizes are written in hex, so 16 bytes are announced as "10". chunk_size must be above
// zero, or the loop would never advance.
std::string HttpsTestServer::chunked_reply(int status, const std::string& body, size_t chunk_size) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  char hex[32];
  for (size_t i = 0; i < body.size(); i += chunk_size) {
    const std::string part = body.substr(i, chunk_size);
    std::snprintf(hex, sizeof hex, "%zx\r\n", part.size());
    out += hex + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

void HttpsTestServer::hold_replies() {
  std::lock_guard lk(mu_);
  held_ = true;
}

void HttpsTestServer::release_replies() {
  {
    std::lock_guard lk(mu_);
    held_ = false;
  }
  released_.notify_all();
}

void HttpsTestServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets an idle server notice stop_ soon, without a connection having to
    // arrive.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // With a single serving thread, a silent client would block everyone after it; each blocking
    // read or write on the socket gives up after 5 s.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    serve_one(fd);
    ::close(fd);
  }
}

void HttpsTestServer::serve_one(int fd) {
  SSL* ssl = SSL_new(as_ctx(ctx_));
  SSL_set_fd(ssl, fd);
  // A client that refuses the certificate ends here, so its connection leaves no entry in
  // requests(). The error queue belongs to the thread, which goes on to serve others, and is
  // emptied for them.
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    return;
  }
  std::string req;
  char buf[4096];
  size_t want = std::string::npos;
  while (req.size() < (1u << 20)) {
    const size_t head_end = req.find("\r\n\r\n");
    // Worked out once, when the blank line has arrived: with the head ending at offset 40 and a
    // length of 10, the request is complete at 40 + 4 + 10 = 54 bytes.
    if (want == std::string::npos && head_end != std::string::npos)
      want = head_end + 4 + content_length(req.substr(0, head_end));
    if (want != std::string::npos && req.size() >= want) break;
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    req.append(buf, static_cast<size_t>(n));
  }
  std::string out;
  {
    std::unique_lock lk(mu_);
    requests_.push_back(req);
    // The wait gives up the mutex, so the test can read requests() or call set_reply() meanwhile.
    // The reply is copied only afterwards, so one set during the hold is the one sent.
    released_.wait_for(lk, std::chrono::seconds(20), [this] { return !held_ || stop_; });
    out = reply_;
  }
  size_t off = 0;
  while (off < out.size()) {
    const int n = SSL_write(ssl, out.data() + off, static_cast<int>(out.size() - off));
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace q72test
