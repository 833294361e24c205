#pragma once
// The local status endpoint's minimal HTTP/1.1: one request line per
// connection; "/q72-show" brings the window forward (a second start of the
// program uses it as its single-instance probe), anything else gets the
// status object. Both replies always carry status 200.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace q72
