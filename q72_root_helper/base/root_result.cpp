/*
 * Builds the JSON answer of an action from its recorded command runs and renders a finished answer
 * as its output line. failure_result nests the array from logs_to_json, whose elements come from
 * record_to_json.
 */
#include "q72_root_helper/base/root_result.h"

#include "common/json_text.h"

namespace q72::root_helper {

nlohmann::ordered_json record_to_json(const RootCommandRecord& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j[LOG_RECORD_CMD] = r.cmd;
  j[LOG_RECORD_RC] = r.rc;
  j[LOG_RECORD_STDOUT] = r.stdout_text;
  j[LOG_RECORD_STDERR] = r.stderr_text;
  return j;
}

nlohmann::ordered_json logs_to_json(const CommandLogs& logs) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& r : logs) arr.push_back(record_to_json(r));
  return arr;
}

RootActionResult failure_result(const char* state_key, const std::string& error, const CommandLogs& logs) {
  RootActionResult r = RootActionResult::object();
  r[RESULT_OK] = false;
  r[state_key] = false;
  r[RESULT_ERROR] = error;
  r[RESULT_LOGS] = logs_to_json(logs);
  return r;
}

std::string failed_step_text(const CommandLogs& logs, size_t from) {
  // A `from` at or past the end skips the loop and gives the same empty text as a run of
  // successes.
  for (size_t i = from; i < logs.size(); ++i) {
    const RootCommandRecord& r = logs[i];
    // Negative codes count as failures too, so a command ended by a signal is found here.
    if (r.rc != 0) return failed_step_line(r.cmd, r.stderr_text, r.stdout_text);
  }
  return {};
}

std::string serialize_result_line(const nlohmann::ordered_json& value) { return json_text(value) + '\n'; }

}  // namespace q72::root_helper
