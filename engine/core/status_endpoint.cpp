#include "engine/core/status_endpoint.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "engine/core/async_util.h"
#include "engine/core/constants.h"
#include "engine/core/stream_server.h"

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

// The end of a request head: the blank line after the header lines, with
// CR LF or bare LF line ends alike.
struct HeadEnd {
  template <class It>
  std::pair<It, bool> operator()(It begin, It end) const {
    for (It i = begin; i != end; ++i) {
      if (*i != '\n') continue;
      It j = i;
      ++j;
      if (j != end && *j == '\r') ++j;
      if (j == end) return {i, false};  // may still become the end: look again from here
      if (*j == '\n') return {++j, true};
    }
    return {end, false};
  }
};

}  // namespace
}  // namespace q72

template <>
struct asio::is_match_condition<q72::HeadEnd> : std::true_type {};

namespace q72 {
namespace {

// Where the head in `head` ends (just past its blank line), or npos.
std::size_t head_end(std::string_view head) {
  const auto [at, found] = HeadEnd{}(head.begin(), head.end());
  return found ? static_cast<std::size_t>(at - head.begin()) : std::string_view::npos;
}

// What the client has sent so far, read without waiting and added to
// `head` up to IPC_MAX_REQUEST_HEAD bytes. True when the head is complete:
// its blank line has come (what follows it is dropped) or the client stopped
// sending first. False when the rest has to be waited for; a head that
// outgrows the bound, or a failing connection, is thrown.
bool read_head_now(asio::ip::tcp::socket& conn, std::string& head) {
  char buf[4096];
  for (;;) {
    const std::size_t room = IPC_MAX_REQUEST_HEAD - head.size();
    if (room == 0) throw asio::system_error(asio::error::message_size);
    asio::error_code ec;
    const std::size_t n = conn.read_some(asio::buffer(buf, std::min(room, sizeof buf)), ec);
    if (would_block(ec)) return false;
    if (ec == asio::error::eof) return true;
    if (ec) throw asio::system_error(ec);
    // A blank line may straddle two reads: look again from a little before.
    const std::size_t from = head.size() < 3 ? 0 : head.size() - 3;
    head.append(buf, n);
    const std::size_t end = head_end(std::string_view(head).substr(from));
    if (end != std::string_view::npos) {
      head.resize(from + end);
      return true;
    }
  }
}

// The bytes up to and including the blank line that ends the head, or all
// of them when the client stops sending first, after what `head` holds
// already. Fails past IPC_MAX_REQUEST_HEAD bytes.
asio::awaitable<std::string> read_request_head(asio::ip::tcp::socket& conn, std::string head) {
  auto [ec, n] = co_await asio::async_read_until(conn, asio::dynamic_buffer(head, IPC_MAX_REQUEST_HEAD), HeadEnd{},
                                                 asio::experimental::as_tuple(asio::use_awaitable));
  if (!ec) {
    head.resize(n);
    co_return head;
  }
  if (ec == asio::error::eof) co_return head;
  throw asio::system_error(ec);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The scheme, host and port of an absolute URL: "http://a.example:80" of
// "http://a.example:80/page?q".
std::string_view url_origin(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t host_from = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  return url.substr(0, url.find_first_of("/?#", host_from));
}

// One line of the head at a time, its CR LF or LF removed.
class HeadLines {
 public:
  explicit HeadLines(std::string_view head) : rest_(head) {}
  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    const std::size_t lf = rest_.find('\n');
    std::string_view line = rest_.substr(0, lf);
    rest_ = lf == std::string_view::npos ? std::string_view() : rest_.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

 private:
  std::string_view rest_;
};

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

IpcRequest classify_ipc_request(std::string_view head, int own_port) {
  HeadLines lines(head);
  // "METHOD SP target SP HTTP/1.x", nothing else.
  const std::string_view request_line = lines.next().value_or("");
  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1) return IpcRequest::Malformed;
  const std::string_view method = request_line.substr(0, sp1);
  const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = request_line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return IpcRequest::Malformed;

  const std::string port = ":" + std::to_string(own_port);
  const auto is_own_origin = [&](std::string_view origin) {
    const std::string text = lower_ascii(origin);
    return text == "http://" + (STATUS_HOST + port) || text == "http://localhost" + port;
  };
  // Exactly one Host line: with two, a proxy and this endpoint could each
  // believe a different one.
  std::optional<std::string_view> host;
  bool another_site = false;
  while (const auto line = lines.next()) {
    if (line->empty()) break;
    const std::size_t colon = line->find(':');
    // A folded line or a blank before the colon could hide a Host line.
    if (colon == std::string_view::npos || colon == 0 || is_blank(line->front()) || is_blank((*line)[colon - 1]))
      return IpcRequest::Malformed;
    const std::string name = lower_ascii(line->substr(0, colon));
    const std::string_view value = trim_blanks(line->substr(colon + 1));
    if (name == "host") {
      if (host) return IpcRequest::Malformed;
      host = value;
    } else if (name == "sec-fetch-site") {
      // "none" is the user's own doing (an address typed in), "same-origin"
      // a page of this endpoint's: anything else is another site's.
      const std::string site = lower_ascii(value);
      another_site |= site != "none" && site != "same-origin";
    } else if (name == "origin") {
      another_site |= !is_own_origin(value);
    } else if (name == "referer") {
      another_site |= !is_own_origin(url_origin(value));
    }
  }
  if (!host) return IpcRequest::Malformed;

  const std::string host_text = lower_ascii(*host);
  if (host_text != STATUS_HOST + port && host_text != "localhost" + port) return IpcRequest::ForeignHost;
  if (method != "GET") return IpcRequest::OtherMethod;
  if (target != IPC_SHOW_PATH) return IpcRequest::Status;
  return another_site ? IpcRequest::ForeignSite : IpcRequest::Show;
}

// ---- The connections ------------------------------------------------------------

StatusEndpoint::StatusEndpoint(EngineEvents& events) : events_(events) {}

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

std::string StatusEndpoint::reply_to(std::string_view head) {
  switch (classify_ipc_request(head, STATUS_PORT)) {
    case IpcRequest::Show:
      call_on_show_requested();
      return std::string(IPC_SHOW_REPLY);
    case IpcRequest::Status: return ipc_status_reply(serialize_ipc_status(events_.current_status()));
    case IpcRequest::Malformed: return std::string(IPC_BAD_REQUEST_REPLY);
    case IpcRequest::ForeignHost:
    case IpcRequest::ForeignSite: return std::string(IPC_FORBIDDEN_REPLY);
    case IpcRequest::OtherMethod: return std::string(IPC_METHOD_REPLY);
  }
  return std::string(IPC_BAD_REQUEST_REPLY);
}

std::optional<asio::awaitable<void>> StatusEndpoint::serve(ConnectionSlots::Lease& lease) {
  asio::ip::tcp::socket& conn = lease.socket();
  std::string head;
  std::string reply;
  try {
    conn.non_blocking(true);
    if (!read_head_now(conn, head)) return serve_rest(std::move(lease), std::move(head), std::string());
    reply = reply_to(head);
    reply.erase(0, write_now(conn, asio::buffer(reply)));
    if (!reply.empty()) return serve_rest(std::move(lease), std::string(), std::move(reply));
  } catch (...) {
    // A broken connection, a head past the bound or a failing value: no reply.
  }
  close_connection(conn);
  return std::nullopt;
}

asio::awaitable<void> StatusEndpoint::serve_rest(ConnectionSlots::Lease lease, std::string head, std::string reply) {
  asio::ip::tcp::socket& conn = lease.socket();
  try {
    // Either the head is still coming, or the reply is still going.
    if (reply.empty()) {
      head = co_await with_timeout(read_request_head(conn, std::move(head)), IPC_READ_WAIT);
      reply = reply_to(head);
    }
    co_await with_timeout(asio::async_write(conn, asio::buffer(reply), asio::use_awaitable), IPC_WRITE_WAIT);
  } catch (...) {
    // A silent client, a broken connection or a failing value: no reply.
  }
  close_connection(conn);
}

}  // namespace q72
