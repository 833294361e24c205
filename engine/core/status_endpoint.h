#pragma once
// The local status endpoint's minimal HTTP/1.1: one request per connection.
// "GET /q72-show" brings the window forward (a second start of the program
// sends it once the instance lock says a copy runs), any other GET gets the
// status object. Only a request addressed to this endpoint by name
// (Host 127.0.0.1:8554 or localhost:8554) gets either: a web page that has
// its own name resolve to 127.0.0.1 still sends its own name as Host, and a
// browser's preflight or form post is never a GET of ours. A page may still
// make the browser GET the show path with our own Host (an image of it, say);
// the browser marks such a request as another site's (Sec-Fetch-Site, Origin,
// Referer), the program's own second start sends none of those marks, and a
// marked one gets no show.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "engine/core/connection_slots.h"
#include "engine/core/engine_events.h"

namespace q72 {

struct IpcStatus {
  bool running = false;  // switched on and not paused
  bool wireguard = false;
  bool killswitch = false;
  long long mtu = 0;
  long long rules = 0;
  long long total = 0;
  long long blocked = 0;
  double dns_ms = 0.0;
};

inline constexpr std::string_view IPC_SHOW_PATH = "/q72-show";
inline constexpr std::string_view IPC_SHOW_REPLY =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
// Waits of one status connection: its request head, and handing the reply over.
inline constexpr std::chrono::milliseconds IPC_READ_WAIT{3000};
inline constexpr std::chrono::milliseconds IPC_WRITE_WAIT{3000};
// A request head (request line, header lines and the blank line that ends
// them) longer than this gets no reply.
inline constexpr std::size_t IPC_MAX_REQUEST_HEAD = 64 * 1024;

// The answers to a request that gets neither state nor the show.
inline constexpr std::string_view IPC_BAD_REQUEST_REPLY =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view IPC_FORBIDDEN_REPLY =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view IPC_METHOD_REPLY =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

enum class IpcRequest {
  Show,         // GET /q72-show for our own Host
  Status,       // any other GET for our own Host
  Malformed,    // no request line of HTTP/1.x, or not exactly one Host line
  ForeignHost,  // addressed to another name or port
  ForeignSite,  // a show request a browser marks as coming from another site
  OtherMethod,  // not a GET
};

// {"running": true, "wireguard": false, …, "dns_ms": 0.0}: members in this
// fixed order, ", " and ": " as separators, no other white space; the
// latency in its shortest exact decimal form, always with a fraction.
std::string serialize_ipc_status(const IpcStatus& status);
// The status reply around `body`, with its byte length as Content-Length.
std::string ipc_status_reply(std::string_view body);
// Judges a request head (request line, header lines, blank line or not) as
// the endpoint on `own_port` of 127.0.0.1 does.
IpcRequest classify_ipc_request(std::string_view head, int own_port);

// The endpoint's side of its connections, on the engine loop. The values of
// a status reply come from the composition (EngineEvents::current_status),
// asked afresh for every request.
class StatusEndpoint {
 public:
  explicit StatusEndpoint(EngineEvents& events);
  StatusEndpoint(const StatusEndpoint&) = delete;
  StatusEndpoint& operator=(const StatusEndpoint&) = delete;

  // The window's hook for "/q72-show"; it runs on the engine loop and must
  // only hand work to its own thread.
  void set_on_show_requested(std::function<void()> cb);
  // Calls the show hook when one is set (on the caller's thread); a
  // throwing hook is ignored.
  void call_on_show_requested();
  // One status connection (a StreamHandler): its request head (at most
  // 3 s), then the show reply, the status reply or an error status, then
  // close. A request that came whole with the connection is answered in the
  // call; the task returned waits for the rest of one that did not.
  std::optional<asio::awaitable<void>> serve(ConnectionSlots::Lease& conn);

 private:
  std::string reply_to(std::string_view head);
  asio::awaitable<void> serve_rest(ConnectionSlots::Lease conn, std::string head, std::string reply);

  EngineEvents& events_;
  std::mutex show_mu_;
  std::function<void()> on_show_requested_;
};

}  // namespace q72
