/*
 * Joins a report's counts, formatted latency and ready-made summary into one text; 48 blocked of
 * 50 reads "48 / 50".
 */
#include "app/shell/self_test_message.h"

#include "engine/core/constants.h"

namespace q72 {

std::string format_self_test_message(const SelfTestReport& report) {
  return "Engellenen Reklam/Zararlı Sunucusu: " + std::to_string(report.blocked) + " / " +
         std::to_string(report.tested) + "\n" + "DNS Sorgu Süresi: " + format_latency_ms(report.latency_ms) +
         "\n\n" + report.unblocked_summary;
}

}  // namespace q72
