// The line the helper answers with and the WARP request body: nlohmann's
// escaping, but ", " and ": " between members, and never an exception for a
// byte that is not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "common/json_text.h"

using Json = nlohmann::ordered_json;
using q72::json_text;

namespace {

TEST(JsonText, WritesMembersInOrderWithBlankSeparators) {
  Json v = Json::object();
  v["ok"] = true;
  v["active"] = false;
  v["mtu"] = 1280;
  v["ratio"] = 0.5;
  v["none"] = nullptr;
  v["logs"] = Json::array({Json::object({{"cmd", "ip link"}, {"rc", -15}}), "x"});
  v["empty"] = Json::object();
  EXPECT_EQ(json_text(v),
            "{\"ok\": true, \"active\": false, \"mtu\": 1280, \"ratio\": 0.5, \"none\": null, "
            "\"logs\": [{\"cmd\": \"ip link\", \"rc\": -15}, \"x\"], \"empty\": {}}");
}

TEST(JsonText, EscapesLikeNlohmannAndRepairsBrokenText) {
  const struct {
    std::string raw, written;
  } cases[] = {
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"Ağ bağlantısı /", "\"Ağ bağlantısı /\""},
      {"x\xffy", "\"x\xEF\xBF\xBDy\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_text(Json(c.raw)), c.written) << c.raw;
    // The same bytes nlohmann writes wherever it can write them at all.
    if (c.raw.find('\xff') == std::string::npos) {
      EXPECT_EQ(json_text(Json(c.raw)), Json(c.raw).dump());
    }
  }
  Json keyed = Json::object();
  keyed["k\xff"] = 1;
  EXPECT_EQ(json_text(keyed), "{\"k\xEF\xBF\xBD\": 1}");
}

}  // namespace
