/*
 * Condenses a command and its output to one line, taking the first line with text from each
 * source.
 */
#include "common/helper_protocol.h"

#include "common/text_util.h"

namespace q72 {
namespace {

std::string first_line_with_text(std::string_view text) {
  for (const auto& line : split_lines(text)) {
    std::string trimmed = trim(line);
    if (!trimmed.empty()) return trimmed;
  }
  return {};
}

}  // namespace

std::string failed_step_line(std::string_view cmd, std::string_view stderr_text, std::string_view stdout_text) {
  const std::string command = first_line_with_text(cmd);
  std::string said = first_line_with_text(stderr_text);
  if (said.empty()) said = first_line_with_text(stdout_text);
  // A cmd of "ip link" with stderr "\n busy \n" gives "ip link: busy".
  return said.empty() ? command : command + ": " + said;
}

}  // namespace q72
