#include "engine/core/status_endpoint.h"

#include <charconv>

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "engine/core/async_util.h"

namespace q72 {

namespace {

const char* json_bool(bool v) { return v ? "true" : "false"; }

std::string json_double(double v) {
  // Fixed notation with the fewest digits that read back to the same value.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string text(buf, r.ec == std::errc() ? r.ptr : buf);
  if (text.find_first_of(".ein") == std::string::npos) text += ".0";
  return text;
}

bool is_space_byte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1C || c == 0x1D ||
                                             c == 0x1E || c == 0x1F || c == 0x85 || c == 0xA0; }

// The bytes up to and including the first line feed, or all of them when the
// client stops sending first. Fails past IPC_MAX_REQUEST_LINE bytes.
asio::awaitable<std::string> read_request_line(asio::ip::tcp::socket& conn) {
  std::string line;
  auto [ec, n] = co_await asio::async_read_until(conn, asio::dynamic_buffer(line, IPC_MAX_REQUEST_LINE + 1), '\n',
                                                 asio::experimental::as_tuple(asio::use_awaitable));
  if (!ec) {
    line.resize(n);
    co_return line;
  }
  if (ec == asio::error::eof && line.size() <= IPC_MAX_REQUEST_LINE) co_return line;
  throw asio::system_error(ec);
}

}  // namespace

std::string serialize_ipc_status(const IpcStatus& s) {
  std::string out = "{";
  out += "\"running\": ";
  out += json_bool(s.running);
  out += ", \"wireguard\": ";
  out += json_bool(s.wireguard);
  out += ", \"killswitch\": ";
  out += json_bool(s.killswitch);
  out += ", \"mtu\": " + std::to_string(s.mtu);
  out += ", \"rules\": " + std::to_string(s.rules);
  out += ", \"total\": " + std::to_string(s.total);
  out += ", \"blocked\": " + std::to_string(s.blocked);
  out += ", \"dns_ms\": " + json_double(s.dns_ms);
  out += "}";
  return out;
}

std::string ipc_status_reply(std::string_view body) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string ipc_request_text(std::string_view raw) {
  std::size_t b = 0, e = raw.size();
  while (b < e && is_space_byte(static_cast<unsigned char>(raw[b]))) ++b;
  while (e > b && is_space_byte(static_cast<unsigned char>(raw[e - 1]))) --e;
  return std::string(raw.substr(b, e - b));
}

bool is_ipc_show_request(std::string_view request_text) {
  return request_text.find(IPC_SHOW_PATH) != std::string_view::npos;
}

// ---- The connections ------------------------------------------------------------

StatusEndpoint::StatusEndpoint(std::function<IpcStatus()> status) : status_(std::move(status)) {}

void StatusEndpoint::set_on_show_requested(std::function<void()> cb) {
  std::lock_guard lk(show_mu_);
  on_show_requested_ = std::move(cb);
}

void StatusEndpoint::call_on_show_requested() {
  std::function<void()> cb;
  {
    std::lock_guard lk(show_mu_);
    cb = on_show_requested_;
  }
  if (!cb) return;
  try {
    cb();
  } catch (...) {
  }
}

asio::awaitable<void> StatusEndpoint::handle_client(ConnectionSlots::Lease lease) {
  asio::ip::tcp::socket& conn = lease.socket();
  try {
    const std::string line = co_await with_timeout(read_request_line(conn), IPC_READ_WAIT);
    std::string reply;
    if (is_ipc_show_request(ipc_request_text(line))) {
      call_on_show_requested();
      reply = IPC_SHOW_REPLY;
    } else {
      reply = ipc_status_reply(serialize_ipc_status(status_()));
    }
    co_await with_timeout(asio::async_write(conn, asio::buffer(reply), asio::use_awaitable), IPC_WRITE_WAIT);
  } catch (...) {
    // A silent client, a broken connection or a failing value: no reply.
  }
  asio::error_code ignored;
  conn.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  conn.close(ignored);
}

}  // namespace q72
