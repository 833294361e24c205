#include "q72_root_helper/base/root_result.h"

#include "common/json_text.h"
#include "common/text_util.h"

namespace q72::root_helper {

nlohmann::ordered_json record_to_json(const RootCommandRecord& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["cmd"] = r.cmd;
  j["rc"] = r.rc;
  j["stdout"] = r.stdout_text;
  j["stderr"] = r.stderr_text;
  return j;
}

nlohmann::ordered_json logs_to_json(const CommandLogs& logs) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& r : logs) arr.push_back(record_to_json(r));
  return arr;
}

RootActionResult failure_result(const char* state_key, const std::string& error, const CommandLogs& logs) {
  RootActionResult r = RootActionResult::object();
  r["ok"] = false;
  r[state_key] = false;
  r["error"] = error;
  r["logs"] = logs_to_json(logs);
  return r;
}

std::string failed_step_text(const CommandLogs& logs, size_t from) {
  for (size_t i = from; i < logs.size(); ++i) {
    const RootCommandRecord& r = logs[i];
    if (r.rc == 0) continue;
    const std::string& said = r.stderr_text.empty() ? r.stdout_text : r.stderr_text;
    const std::string line = trim(said.substr(0, said.find('\n')));
    return line.empty() ? r.cmd : r.cmd + ": " + line;
  }
  return {};
}

std::string serialize_result_line(const nlohmann::ordered_json& value) { return json_text(value) + '\n'; }

}  // namespace q72::root_helper
