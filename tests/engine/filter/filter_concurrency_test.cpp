// Rebuilds on one thread while three others decide: every decision sees whole
// sets (run under -DQ72_TSAN=ON to check for data races as well).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/filter/domain_decision.h"
#include "tests/engine/filter/filter_fixture.h"

using namespace q72;

namespace {

TEST(FilterConcurrency, RebuildsNeverShowReadersAHalfBuiltFilter) {
  q72test::FilterFixture fx;
  std::string rules;
  for (int i = 0; i < 2000; ++i) rules += "n" + std::to_string(i) + ".rules.test\n";
  fx.write_asset(rules);
  fx.write_extra("extra.test\n");
  fx.config.set("blacklist", Json::array({"user.test"}));
  auto filter = fx.make();

  std::atomic<bool> stop{false};
  std::atomic<long> wrong{0};
  std::atomic<long> decisions{0};
  auto reader = [&](int id) {
    const std::string own = "n" + std::to_string(id * 100) + ".rules.test";
    while (!stop.load()) {
      // Names that stay blocked, with the same reason, through every rebuild.
      if (filter->check_domain(own) != std::make_pair(true, std::string(REASON_ADS))) ++wrong;
      if (filter->check_domain("x.extra.test").first != true) ++wrong;
      if (filter->check_domain("doubleclick.net").first != true) ++wrong;
      if (filter->check_domain("user.test") != std::make_pair(true, std::string(REASON_USER_BLOCK))) ++wrong;
      // One that the writer keeps allowing and disallowing.
      const auto flip = filter->check_domain("flip.test");
      if (flip.second != REASON_ALLOWED && flip.second != REASON_CLEAN) ++wrong;
      const auto adult = filter->check_domain("pornhub.com").second;
      if (adult != REASON_ADULT_BLOCKED && adult != REASON_ADULT_ALLOWED) ++wrong;
      const long long count = filter->rules_count();
      if (count != 70 + 2001 + 14 + 1 && count != 70 + 2001 + 14 + 1 + 53) ++wrong;
      if (!filter->is_ready()) ++wrong;
      ++decisions;
    }
  };
  std::vector<std::thread> readers;
  for (int id = 0; id < 3; ++id) readers.emplace_back(reader, id);

  for (int round = 0; round < 60; ++round) {
    fx.config.set("whitelist", round % 2 ? Json::array({"flip.test"}) : Json::array());
    fx.config.set("adult_block", round % 3 == 0);
    if (round % 4 == 0)
      filter->reload_all();
    else
      filter->sync_user_lists();
  }
  // Two writers at once as well: the online update and a list edit can overlap.
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) filter->reload_all();
  });
  for (int i = 0; i < 20; ++i) filter->sync_user_lists();
  other.join();

  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(decisions.load(), 0);
  EXPECT_EQ(filter->rule_sets()->block_set->size(), 70u + 2001u);
}

}  // namespace
