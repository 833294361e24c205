#pragma once
// The tests' way to the owners inside a service: a test that sets a state
// no operation sets (a pause end, the tunnel's flags, the MTU in force) or
// reads one no operation shows writes owners(svc).protection(), and so on.
// The service's own interface hands out no owner; the program reaches the
// engine only through its operations, so this header builds only in tests.
#ifndef Q72_TEST_SEAM
#error "tests/support/service_owners.h is for tests: the program uses the service's operations"
#endif

#include <type_traits>

#include "engine/service/service.h"

namespace q72 {

// Service is Q72AdBlockService or const Q72AdBlockService; a const service
// hands out const owners.
template <class Service>
struct ServiceOwners {
  template <class Owner>
  using Ref = std::conditional_t<std::is_const_v<Service>, const Owner&, Owner&>;

  Service& service;

  // The counters (total_queries(), blocked_queries(), …).
  Ref<QueryStatistics> stats() const { return service.stats_; }
  // The switch and the pause end (is_running(), pause_until(), …).
  Ref<ProtectionSwitch> protection() const { return service.protection_; }
  Ref<CommandRunner> commands() const { return service.commands_; }
  Ref<DnsGuardSupervisor> dns_guard() const { return service.dns_guard_; }
  Ref<HostNetwork> host_network() const { return *service.host_network_; }
  // The road of one DNS query, its cache, its upstreams and their latency.
  Ref<Resolver> resolver() const { return service.resolver_; }
  // The loop the resolver's upstream queries run on; tests that drive the
  // resolver without the servers run it themselves.
  Ref<EngineLoop> engine_loop() const { return service.engine_loop_; }
  // The endpoint's connections, which the engine loop hands over.
  Ref<StatusEndpoint> status_endpoint() const { return service.status_endpoint_; }
  // The program scan, the interface byte counters.
  Ref<ConnectionMonitor> monitor() const { return service.monitor_; }
  // The tunnel's and the kill switch's states, the profile's line end.
  Ref<TunnelControl> tunnel() const { return service.tunnel_; }
  Ref<ConfigManager> config() const { return service.config_; }
  Ref<FilterEngine> filter_engine() const { return service.filter_engine_; }
};

// Found by argument-dependent lookup from any namespace.
inline ServiceOwners<Q72AdBlockService> owners(Q72AdBlockService& service) { return {service}; }
inline ServiceOwners<const Q72AdBlockService> owners(const Q72AdBlockService& service) { return {service}; }

}  // namespace q72
