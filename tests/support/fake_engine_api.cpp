/*
 * Operations are logged as text and then answered from the canned values, while reads raise a
 * counter under their name and copy their value out. Operations that return an ActionResult go
 * through result_of(), which finds the answer by operation name; the others call record() and,
 * where they return something, canned(). One non-recursive mutex guards the canned values, the
 * log, the counters, the listeners and the show hook, so callbacks are copied out and run after it
 * is released. The public on_call is read without that lock and has to be set before other threads
 * call in.
 */
#include "tests/support/fake_engine_api.h"

namespace q72test {

namespace {

std::string word(bool b) { return b ? "true" : "false"; }

// SplitTunnel leaves the switch for the shared last return, so a value outside the enum also gives
// "split_tunnel".
std::string list_name(q72::UserList list) {
  switch (list) {
    case q72::UserList::Allow:
      return "allow";
    case q72::UserList::Block:
      return "block";
    case q72::UserList::SplitTunnel:
      break;
  }
  return "split_tunnel";
}

// The comma goes in only once there is text before it: {"12", "34"} gives "12,34" and an empty
// list gives "".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

}  // namespace

// The edit runs with the lock held, so it must not call back into the fake: the mutex cannot be
// locked twice by one thread.
void FakeEngineApi::with_canned(const std::function<void(CannedEngine&)>& edit) {
  std::lock_guard lk(mu_);
  edit(canned_);
}

std::vector<std::string> FakeEngineApi::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

// Uses find() so that asking for a name that was not read gives 0 without adding an entry.
int FakeEngineApi::reads(const std::string& name) const {
  std::lock_guard lk(mu_);
  const auto it = reads_.find(name);
  return it == reads_.end() ? 0 : it->second;
}

// Clears the log and the counters in one step; canned values, listeners and the show hook stay.
void FakeEngineApi::clear_calls() {
  std::lock_guard lk(mu_);
  calls_.clear();
  reads_.clear();
}

void FakeEngineApi::notify_change() {
  // Runs copies, in order of registration, so a listener may add or remove listeners or call the
  // fake. One that is removed after the copy was made still runs this time.
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard lk(mu_);
    for (const auto& entry : listeners_) copy.push_back(entry.second);
  }
  for (const auto& cb : copy) cb();
}

std::size_t FakeEngineApi::listener_count() const {
  std::lock_guard lk(mu_);
  return listeners_.size();
}

bool FakeEngineApi::request_show() {
  std::function<void()> hook;
  {
    std::lock_guard lk(mu_);
    // Copied for the same reason as the listeners: the hook may replace itself or call the fake
    // while it runs.
    hook = on_show_;
  }
  if (!hook) return false;
  hook();
  return true;
}

void FakeEngineApi::record(const std::string& call) {
  {
    std::lock_guard lk(mu_);
    // Logged before on_call runs, so a test that holds a worker in the hook already finds the call
    // in calls().
    calls_.push_back(call);
  }
  if (on_call) on_call(call);
}

void FakeEngineApi::count_read(const std::string& name) const {
  std::lock_guard lk(mu_);
  ++reads_[name];
}

// Looks up the bare name, not the logged text: set_enabled(true) logs "set_enabled true" but takes
// its answer from "set_enabled". record() locks for itself and so has to finish first; the answer
// is looked up after on_call returns, so a change made while a worker is held there still counts.
q72::ActionResult FakeEngineApi::result_of(const std::string& name, const std::string& call) {
  record(call);
  std::lock_guard lk(mu_);
  const auto it = canned_.results.find(name);
  return it == canned_.results.end() ? q72::ActionResult{true, ""} : it->second;
}

// ---- reads ------------------------------------------------------------------

q72::EngineStatus FakeEngineApi::status() {
  // Counting and copying take the lock separately, so with_canned() can slip in between them.
  count_read("status");
  return canned(&CannedEngine::status);
}

std::vector<q72::TrafficLogEntry> FakeEngineApi::logs_snapshot() const {
  count_read("logs_snapshot");
  return canned(&CannedEngine::query_log);
}

std::vector<q72::CommandExecLog> FakeEngineApi::command_logs_snapshot() const {
  count_read("command_logs_snapshot");
  return canned(&CannedEngine::command_log);
}

q72::UserLists FakeEngineApi::user_lists() const {
  count_read("user_lists");
  return canned(&CannedEngine::lists);
}

q72::SettingsChoices FakeEngineApi::settings_choices() const {
  count_read("settings_choices");
  return canned(&CannedEngine::choices);
}

q72::WireGuardProfileInfo FakeEngineApi::get_wireguard_profile_info() {
  count_read("get_wireguard_profile_info");
  return canned(&CannedEngine::profile_info);
}

std::vector<q72::ScannedApp> FakeEngineApi::scan_apps() {
  count_read("scan_apps");
  return canned(&CannedEngine::scanned_apps);
}

// ---- listener and show hook -------------------------------------------------

q72::ChangeListenerId FakeEngineApi::add_change_listener(std::function<void()> cb) {
  std::lock_guard lk(mu_);
  // Ids count up from 1 and are not reused, so an old id cannot remove a newer listener.
  const q72::ChangeListenerId id = next_listener_++;
  listeners_.emplace_back(id, std::move(cb));
  return id;
}

void FakeEngineApi::remove_change_listener(q72::ChangeListenerId id) {
  std::lock_guard lk(mu_);
  // An unknown id removes nothing.
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void FakeEngineApi::set_on_show_requested(std::function<void()> cb) {
  std::lock_guard lk(mu_);
  // An empty function clears the hook, after which request_show() returns false.
  on_show_ = std::move(cb);
}

// ---- operations -------------------------------------------------------------

void FakeEngineApi::sample_traffic() { record("sample_traffic"); }

void FakeEngineApi::check_dns_guard() { record("check_dns_guard"); }

void FakeEngineApi::poll_live_connections() { record("poll_live_connections"); }

q72::ActionResult FakeEngineApi::set_enabled(bool enabled) {
  return result_of("set_enabled", "set_enabled " + word(enabled));
}

q72::ActionResult FakeEngineApi::pause_protection(int minutes) {
  return result_of("pause_protection", "pause_protection " + std::to_string(minutes));
}

bool FakeEngineApi::choose_dns_profile(const std::string& key) {
  // The key is logged but does not affect the answer, which is dns_profile_known for every key.
  record("choose_dns_profile " + key);
  return canned(&CannedEngine::dns_profile_known);
}

q72::ActionResult FakeEngineApi::apply_dns_and_mtu_settings(std::optional<int> mtu) {
  // A given MTU of 1420 is logged as "apply_dns_and_mtu_settings 1420", no value as
  // "apply_dns_and_mtu_settings stored".
  return result_of("apply_dns_and_mtu_settings",
                   "apply_dns_and_mtu_settings " + (mtu ? std::to_string(*mtu) : std::string("stored")));
}

bool FakeEngineApi::set_options(const q72::OptionChoices& options) {
  record("set_options adult_block=" + word(options.adult_block) +
         " minimize_to_tray=" + word(options.minimize_to_tray));
  return canned(&CannedEngine::options_changed);
}

bool FakeEngineApi::add_to_list(q72::UserList list, const std::string& entry) {
  record("add_to_list " + list_name(list) + " " + entry);
  // Adding, removing and add_split_tunnel_address() share this one answer, and the canned lists
  // themselves stay as they were.
  return canned(&CannedEngine::list_changed);
}

bool FakeEngineApi::remove_from_list(q72::UserList list, const std::string& entry) {
  record("remove_from_list " + list_name(list) + " " + entry);
  return canned(&CannedEngine::list_changed);
}

bool FakeEngineApi::add_split_tunnel_address(const std::string& address) {
  record("add_split_tunnel_address " + address);
  return canned(&CannedEngine::list_changed);
}

q72::ActionResult FakeEngineApi::import_wireguard_conf(const std::string& src_path) {
  return result_of("import_wireguard_conf", "import_wireguard_conf " + src_path);
}

q72::ActionResult FakeEngineApi::provision_cloudflare_warp() {
  return result_of("provision_cloudflare_warp", "provision_cloudflare_warp");
}

q72::ActionResult FakeEngineApi::toggle_wireguard(bool enable, const std::string& custom_conf) {
  // The path is added only when there is one, so a plain switch logs "toggle_wireguard true" with
  // no blank at the end.
  return result_of("toggle_wireguard",
                   "toggle_wireguard " + word(enable) + (custom_conf.empty() ? "" : " " + custom_conf));
}

q72::ActionResult FakeEngineApi::toggle_killswitch(bool enable) {
  return result_of("toggle_killswitch", "toggle_killswitch " + word(enable));
}

q72::ActionResult FakeEngineApi::emergency_reset_network() {
  return result_of("emergency_reset_network", "emergency_reset_network");
}

q72::ActionResult FakeEngineApi::terminate_app_processes(const std::string& app_display_name,
                                                         const std::vector<std::string>& pids) {
  // Pids 12 and 34 end the line as "12,34"; with no pids the line ends in the blank after the
  // name.
  return result_of("terminate_app_processes", "terminate_app_processes " + app_display_name + " " + joined(pids));
}

q72::SelfTestReport FakeEngineApi::run_self_test() {
  record("run_self_test");
  return canned(&CannedEngine::self_test);
}

q72::RuleUpdateResult FakeEngineApi::update_online_rules() {
  record("update_online_rules");
  return canned(&CannedEngine::rule_update);
}

// Only logged: the canned status keeps its numbers until a test edits them.
void FakeEngineApi::reset_stats() { record("reset_stats"); }

void FakeEngineApi::flush_dns_cache() { record("flush_dns_cache"); }

void FakeEngineApi::clear_command_logs() { record("clear_command_logs"); }

void FakeEngineApi::cleanup() { record("cleanup"); }

}  // namespace q72test
