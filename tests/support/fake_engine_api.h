#pragma once
// A stand-in for the engine behind the window's interface: it answers with
// the values a test put in and writes down every operation it was asked for,
// so a page can be driven and checked without an engine, a sandbox or a
// settings folder.
//
// The canned values are read under the fake's lock, and set through
// with_canned(), so a test may change them while an action worker calls in.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/service/engine_api.h"

namespace q72test {

// What the fake answers. It starts with protection on, the MTU and the DNS
// profile of fresh settings, and everything else empty.
struct CannedEngine {
  q72::EngineStatus status = [] {
    q72::EngineStatus s;
    s.protection_active = true;
    s.mtu = 1420;
    return s;
  }();
  std::vector<q72::TrafficLogEntry> query_log;
  std::vector<q72::CommandExecLog> command_log;
  q72::UserLists lists;
  q72::SettingsChoices choices{q72::DEFAULT_PROFILE_KEY, 1420, true, true};
  q72::WireGuardProfileInfo profile_info;
  std::vector<q72::ScannedApp> scanned_apps;
  q72::SelfTestReport self_test;
  q72::RuleUpdateResult rule_update{true, 0, ""};
  // The answer of each operation with an ActionResult, by its name
  // ("set_enabled", "toggle_wireguard" …); a missing one succeeds with no text.
  std::map<std::string, q72::ActionResult> results;
  // The answer of the quick edits that say whether anything changed.
  bool dns_profile_known = true;
  bool options_changed = false;
  bool list_changed = true;
};

class FakeEngineApi : public q72::EngineApi {
 public:
  // Edits the canned values under the fake's lock.
  void with_canned(const std::function<void(CannedEngine&)>& edit);

  // Every operation so far, in order, each written as its name and its
  // arguments separated by blanks ("pause_protection 5",
  // "add_to_list block ads.example"). Reads (the status, the copies, the
  // scan) are counted instead.
  std::vector<std::string> calls() const;
  int reads(const std::string& name) const;
  void clear_calls();

  // Runs before each operation is answered, outside the lock, with the text
  // calls() records: a test can hold a worker there.
  std::function<void(const std::string& call)> on_call;

  // Calls the listeners as an engine change would, on this thread.
  void notify_change();
  std::size_t listener_count() const;
  // Calls the show hook as a second start would; false when none is set.
  bool request_show();

  // ---- the interface ----
  q72::EngineStatus status() override;
  std::vector<q72::TrafficLogEntry> logs_snapshot() const override;
  std::vector<q72::CommandExecLog> command_logs_snapshot() const override;
  q72::UserLists user_lists() const override;
  q72::SettingsChoices settings_choices() const override;
  q72::WireGuardProfileInfo get_wireguard_profile_info() override;
  std::vector<q72::ScannedApp> scan_apps() override;

  q72::ChangeListenerId add_change_listener(std::function<void()> cb) override;
  void remove_change_listener(q72::ChangeListenerId id) override;
  void set_on_show_requested(std::function<void()> cb) override;

  void sample_traffic() override;
  void check_dns_guard() override;
  void poll_live_connections() override;

  q72::ActionResult set_enabled(bool enabled) override;
  q72::ActionResult pause_protection(int minutes) override;
  bool choose_dns_profile(const std::string& key) override;
  q72::ActionResult apply_dns_and_mtu_settings(std::optional<int> mtu = std::nullopt) override;
  bool set_options(const q72::OptionChoices& options) override;
  bool add_to_list(q72::UserList list, const std::string& entry) override;
  bool remove_from_list(q72::UserList list, const std::string& entry) override;
  bool add_split_tunnel_address(const std::string& address) override;
  q72::ActionResult import_wireguard_conf(const std::string& src_path) override;
  q72::ActionResult provision_cloudflare_warp() override;
  q72::ActionResult toggle_wireguard(bool enable, const std::string& custom_conf = "") override;
  q72::ActionResult toggle_killswitch(bool enable) override;
  q72::ActionResult emergency_reset_network() override;
  q72::ActionResult terminate_app_processes(const std::string& app_display_name,
                                            const std::vector<std::string>& pids) override;
  q72::SelfTestReport run_self_test() override;
  q72::RuleUpdateResult update_online_rules() override;
  void reset_stats() override;
  void flush_dns_cache() override;
  void clear_command_logs() override;
  void cleanup() override;

 private:
  void record(const std::string& call);
  void count_read(const std::string& name) const;
  q72::ActionResult result_of(const std::string& name, const std::string& call);
  template <class T>
  T canned(T CannedEngine::*field) const {
    std::lock_guard lk(mu_);
    return canned_.*field;
  }

  mutable std::mutex mu_;
  CannedEngine canned_;
  std::vector<std::string> calls_;
  mutable std::map<std::string, int> reads_;
  q72::ChangeListenerId next_listener_ = 1;
  std::vector<std::pair<q72::ChangeListenerId, std::function<void()>>> listeners_;
  std::function<void()> on_show_;
};

}  // namespace q72test
