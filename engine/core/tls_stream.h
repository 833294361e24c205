#pragma once
// One client TLS connection with a bounded read buffer, for line and
// length framed protocols on the engine loop.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

namespace q72 {

class TlsStream : public std::enable_shared_from_this<TlsStream> {
 public:
  // Bounds what one read_until or read_line may gather before its delimiter.
  static constexpr std::size_t DEFAULT_READ_LIMIT = 65536;
  // Most one socket read adds to the buffer.
  static constexpr std::size_t READ_CHUNK = 16384;

  TlsStream(const asio::any_io_executor& ex, asio::ssl::context& ctx,
            std::size_t read_limit = DEFAULT_READ_LIMIT);
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // TCP connect, then the handshake; the certificate must name `peer_name`
  // (an IP literal or a host name, see set_tls_peer_name). Throws on failure.
  asio::awaitable<void> connect(asio::ip::tcp::endpoint endpoint, std::string peer_name);

  // Writes all of `data`; returns when the transport has taken it.
  asio::awaitable<void> write_all(std::string data);
  // Data up to and including `delim`. Throws at the end of the stream or when
  // the buffer limit is reached first.
  asio::awaitable<std::string> read_until(std::string delim);
  // Data up to and including the next LF; at the end of the stream whatever
  // is left, empty when nothing is. Throws when the line outgrows the limit.
  asio::awaitable<std::string> read_line();
  // Exactly n bytes; throws when the stream ends first.
  asio::awaitable<std::string> read_exactly(std::size_t n);

  // Closes the socket at once (no waiting for the peer) and marks the stream
  // as closing; safe to call more than once.
  void close() noexcept;
  bool is_closing() const noexcept { return closing_; }

  // While a connection sits unused, anything the peer sends (its close, an
  // error) means it can no longer carry a clean exchange: the watch closes it
  // then, so it is seen as closing and its descriptor is freed. The watch
  // holds only a weak reference.
  void start_idle_watch();
  void end_idle_watch();

  SSL* native_handle() { return stream_.native_handle(); }

 private:
  // Reads more into the buffer; false at the end of the stream.
  asio::awaitable<bool> fill_();

  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  std::string buf_;
  std::size_t read_limit_;
  bool closing_ = false;
  bool eof_ = false;
  bool idle_ = false;
  std::uint64_t idle_epoch_ = 0;
};

}  // namespace q72
