#pragma once
// One row of a program scan as a test writes it: a program with its socket
// and blocked counts, its process ids, endpoints and peers.
#include <string>
#include <utility>
#include <vector>

#include "engine/monitor/scanned_app.h"

namespace q72test {

inline q72::ScannedApp app(const std::string& name, long long sockets, long long blocked,
                           std::vector<std::string> pids = {}, std::vector<std::string> endpoints = {},
                           std::vector<std::string> ips = {}) {
  q72::ScannedApp a;
  a.name = name;
  a.raw_name = "svc";
  a.active_connections = sockets;
  a.blocked_count = blocked;
  a.pids_list = std::move(pids);
  a.pid_count = static_cast<long long>(a.pids_list.size());
  a.protocols_str = "TCP";
  a.remote_endpoints = std::move(endpoints);
  a.remote_ips_list = std::move(ips);
  a.sample_remote = a.remote_ips_list.empty() ? "127.0.0.1 (Yerel Soket)" : a.remote_ips_list.front();
  return a;
}

}  // namespace q72test
