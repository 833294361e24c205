/*
 * Runs one client TLS connection whose reads all go through buf_: a reader looks there first,
 * calls fill_ when it needs more, then cuts its result off the front and leaves the surplus for
 * the next. Because buf_ is shared and held across awaits, one read must finish before another
 * starts. connect comes before any read or write. Between exchanges, start_idle_watch waits on the
 * raw socket and end_idle_watch calls that off.
 */
#include "engine/core/tls_stream.h"

#include <stdexcept>

#include <asio/buffer.hpp>
#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "engine/core/tls_context.h"

namespace q72 {

TlsStream::TlsStream(const asio::any_io_executor& ex, asio::ssl::context& ctx, std::size_t read_limit)
    : stream_(ex, ctx), read_limit_(read_limit) {}

asio::awaitable<void> TlsStream::connect(asio::ip::tcp::endpoint endpoint, std::string peer_name) {
  // Must precede the handshake, which sends the SNI and checks the certificate against this name.
  if (!set_tls_peer_name(stream_.native_handle(), peer_name))
    throw asio::system_error(asio::error::invalid_argument, "TLS peer name");
  co_await stream_.next_layer().async_connect(endpoint, asio::use_awaitable);
  co_await stream_.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
}

asio::awaitable<void> TlsStream::write_all(std::string data) {
  // `data` was taken by value, so it lives in the coroutine frame and the buffer stays valid until
  // the write ends.
  co_await asio::async_write(stream_, asio::buffer(data), asio::use_awaitable);
}

asio::awaitable<bool> TlsStream::fill_() {
  if (eof_) co_return false;
  // Read straight into the tail of the buffer; trimmed to what arrived.
  const std::size_t old_size = buf_.size();
  buf_.resize(old_size + READ_CHUNK);
  asio::error_code ec;
  std::size_t n = co_await stream_.async_read_some(asio::buffer(buf_.data() + old_size, READ_CHUNK),
                                                   asio::redirect_error(asio::use_awaitable, ec));
  buf_.resize(old_size + (ec ? 0 : n));
  // A peer that drops the TCP connection without a TLS close is treated
  // like one that closes cleanly: every frame we read is length-checked.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    eof_ = true;
    co_return false;
  }
  if (ec) throw asio::system_error(ec);
  co_return true;
}

asio::awaitable<std::string> TlsStream::read_until(std::string delim) {
  std::size_t searched = 0;
  for (;;) {
    std::size_t pos = buf_.find(delim, searched);
    if (pos != std::string::npos) {
      std::size_t end = pos + delim.size();
      // The last fill_ may have carried buf_ past the limit, so a delimiter can turn up beyond it;
      // the limit counts the delimiter too.
      if (end > read_limit_) throw std::runtime_error("read limit reached before the delimiter");
      std::string out = buf_.substr(0, end);
      buf_.erase(0, end);
      co_return out;
    }
    if (buf_.size() >= read_limit_) throw std::runtime_error("read limit reached before the delimiter");
    // Steps back delim.size() - 1 bytes so that a delimiter split across two reads is found: with
    // 10 bytes buffered and a 4-byte delimiter, the next search starts at 7.
    searched = buf_.size() >= delim.size() ? buf_.size() - delim.size() + 1 : 0;
    if (!co_await fill_()) throw asio::system_error(asio::error::eof, "stream ended before the delimiter");
  }
}

asio::awaitable<std::string> TlsStream::read_line() {
  std::size_t searched = 0;
  for (;;) {
    std::size_t pos = buf_.find('\n', searched);
    if (pos != std::string::npos) {
      if (pos + 1 > read_limit_) throw std::runtime_error("line longer than the read limit");
      std::string out = buf_.substr(0, pos + 1);
      buf_.erase(0, pos + 1);
      co_return out;
    }
    if (buf_.size() >= read_limit_) throw std::runtime_error("line longer than the read limit");
    searched = buf_.size();
    if (!co_await fill_()) {
      std::string rest;
      rest.swap(buf_);
      co_return rest;
    }
  }
}

asio::awaitable<std::string> TlsStream::read_exactly(std::size_t n) {
  while (buf_.size() < n) {
    if (!co_await fill_()) throw asio::system_error(asio::error::eof, "stream ended inside a frame");
  }
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  co_return out;
}

void TlsStream::close() noexcept {
  closing_ = true;
  idle_ = false;
  asio::error_code ec;
  auto& sock = stream_.next_layer();
  if (!sock.is_open()) return;
  sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  sock.close(ec);
}

void TlsStream::start_idle_watch() {
  if (closing_) return;
  idle_ = true;
  // Cancelling cannot recall a handler already queued with success, so each watch carries its
  // number: after start (1), end (2) and start (3), the handler of watch 1 finds 3 and leaves the
  // socket open.
  std::uint64_t epoch = ++idle_epoch_;
  std::weak_ptr<TlsStream> weak = weak_from_this();
  stream_.next_layer().async_wait(asio::ip::tcp::socket::wait_read, [weak, epoch](const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    auto self = weak.lock();
    if (!self || !self->idle_ || self->idle_epoch_ != epoch) return;
    self->close();
  });
}

void TlsStream::end_idle_watch() {
  if (!idle_) return;
  idle_ = false;
  ++idle_epoch_;
  asio::error_code ec;
  // Cancels every pending operation on the socket, not just the watch, so this has to run before
  // the next read or write begins.
  stream_.next_layer().cancel(ec);
}

}  // namespace q72
