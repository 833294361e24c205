#pragma once
// Plain DNS to a list of resolvers on port 53, one after the other: the
// fallback behind DNS over HTTPS and the first path for names of the local
// link. Runs on the engine loop; each wait has its own limit.
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace q72 {

inline constexpr unsigned short PLAIN_DNS_PORT = 53;

// Sends `query` unchanged to each IPv4 address in turn and returns the first
// reply that answers it: a response with the query's ID and question.
// Anything else that arrives is ignored while the wait for the answer goes
// on; a resolver that fails or stays silent is skipped. No value when no
// resolver answered. Failing to create a UDP socket is thrown.
asio::awaitable<std::optional<std::string>> query_udp_dns(std::vector<std::string> upstreams,
                                                           std::string query);
asio::awaitable<std::optional<std::string>> query_tcp_dns(std::vector<std::string> upstreams,
                                                           std::string query);

}  // namespace q72
