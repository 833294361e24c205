#pragma once
// The local status endpoint's minimal HTTP/1.1: one request line per
// connection; "/q72-show" brings the window forward (a second start of the
// program uses it as its single-instance probe), anything else gets the
// status object. Both replies always carry status 200.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "engine/core/connection_slots.h"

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
// Waits of one status connection: its request line, and handing the reply over.
inline constexpr std::chrono::milliseconds IPC_READ_WAIT{3000};
inline constexpr std::chrono::milliseconds IPC_WRITE_WAIT{3000};
// A request line longer than this (without its line feed) gets no reply.
inline constexpr std::size_t IPC_MAX_REQUEST_LINE = 64 * 1024;

// {"running": true, "wireguard": false, …, "dns_ms": 0.0}: members in this
// fixed order, ", " and ": " as separators, no other white space; the
// latency in its shortest exact decimal form, always with a fraction.
std::string serialize_ipc_status(const IpcStatus& status);
// The status reply around `body`, with its byte length as Content-Length.
std::string ipc_status_reply(std::string_view body);
// The request line as the endpoint judges it: one character per byte
// (ISO 8859-1) with white space stripped at both ends.
std::string ipc_request_text(std::string_view raw_line);
bool is_ipc_show_request(std::string_view request_text);

// The endpoint's side of its connections, on the engine loop. The values of
// a status reply come from the composition, asked afresh for every request.
class StatusEndpoint {
 public:
  explicit StatusEndpoint(std::function<IpcStatus()> status);
  StatusEndpoint(const StatusEndpoint&) = delete;
  StatusEndpoint& operator=(const StatusEndpoint&) = delete;

  // The window's hook for "/q72-show"; it runs on the engine loop and must
  // only hand work to its own thread.
  void set_on_show_requested(std::function<void()> cb);
  // Calls the show hook when one is set (on the caller's thread); a
  // throwing hook is ignored.
  void call_on_show_requested();
  // One status connection: its first line (at most 3 s), then the show reply
  // or the status reply, then close.
  asio::awaitable<void> handle_client(ConnectionSlots::Lease conn);

 private:
  const std::function<IpcStatus()> status_;
  std::mutex show_mu_;
  std::function<void()> on_show_requested_;
};

}  // namespace q72
