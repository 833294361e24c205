#pragma once
// The helper's answer: one ordered JSON object per action, written as a single
// line. Member order is the order the action inserted them; the members'
// names are the RESULT_ and LOG_RECORD_ names of common/helper_protocol.h.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/helper_protocol.h"

namespace q72::root_helper {

using RootActionResult = nlohmann::ordered_json;

struct RootCommandRecord {
  std::string cmd;
  int rc = 0;
  std::string stdout_text;
  std::string stderr_text;
};

using CommandLogs = std::vector<RootCommandRecord>;

nlohmann::ordered_json record_to_json(const RootCommandRecord& r);
nlohmann::ordered_json logs_to_json(const CommandLogs& logs);

// A failed action's answer: ok false, `state_key` (what the action switches:
// RESULT_ACTIVE, RESULT_ENABLED) false, error, logs.
RootActionResult failure_result(const char* state_key, const std::string& error, const CommandLogs& logs);

// The first record from `from` on whose return code is not 0, as one line
// (failed_step_line): its command, then the first line of what it wrote to
// stderr (or stdout). Empty when every one of them succeeded.
std::string failed_step_text(const CommandLogs& logs, size_t from = 0);

// Compact JSON with ", " and ": " separators, non-ASCII text written as
// UTF-8, control characters escaped; ends with one line feed.
std::string serialize_result_line(const nlohmann::ordered_json& value);

}  // namespace q72::root_helper
