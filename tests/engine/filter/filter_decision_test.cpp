// The allow-or-block decision over a small, known set of rules.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/filter/builtin_domains.h"
#include "engine/core/default_whitelist.h"
#include "engine/filter/domain_decision.h"
#include "tests/engine/filter/filter_fixture.h"

using namespace q72;
using q72test::FilterFixture;

namespace {

enum class Adult { On, Off, Missing, Any };

struct Case {
  std::string name;
  Adult adult;
  bool blocked;
  std::string_view reason;
};

void set_adult(ConfigManager& config, Adult a) {
  if (a == Adult::Missing) {
    config.edit([](Json& d) { d.erase("adult_block"); });
    return;
  }
  config.set("adult_block", a == Adult::On);
}

std::string show(Adult a) {
  switch (a) {
    case Adult::On: return "adult_block on";
    case Adult::Off: return "adult_block off";
    case Adult::Missing: return "adult_block missing";
    case Adult::Any: return "any";
  }
  return "";
}

class FilterDecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the downloaded lists would add: a two-label entry, a one-label
    // entry, an entry with a trailing dot, mail and adult names.
    fx.write_extra(
        "ads.test\n"
        "solo\n"
        "trailing.test.\n"
        "porn.adlist.test\n"
        "site.xxx\n");
    fx.config.set("whitelist", Json::array({" Allowed.Test.. ", "both.test", "xvideos.com", "", "   "}));
    fx.config.set("blacklist",
                  Json::array({"blocked.test", "both.test", "deep.allowed.test", "naughty.sex"}));
    filter = fx.make();
  }

  FilterFixture fx;
  std::unique_ptr<FilterEngine> filter;
};

TEST_F(FilterDecisionTest, DecisionChain) {
  const std::vector<Case> cases = {
      // local names, after trimming, lower-casing and removing trailing dots
      {"", Adult::Any, false, REASON_LOCAL},
      {" \t ", Adult::Any, false, REASON_LOCAL},
      {".", Adult::Any, false, REASON_LOCAL},
      {"...", Adult::Any, false, REASON_LOCAL},
      {"LOCALHOST..", Adult::Any, false, REASON_LOCAL},
      {" localhost\n", Adult::Any, false, REASON_LOCAL},
      {"127.0.0.1", Adult::Any, false, REASON_LOCAL},
      {"::1", Adult::Any, false, REASON_LOCAL},
      // a further label makes them ordinary names
      {"a.localhost", Adult::Any, false, REASON_CLEAN},
      {"localhost.a", Adult::Any, false, REASON_CLEAN},
      {"127.0.0.2", Adult::Any, false, REASON_CLEAN},
      // an address is split at its dots like labels: 127.0.0.1 is a protected suffix
      {"10.127.0.0.1", Adult::Any, false, REASON_ALLOWED},
      // suffix rule on a two-label entry
      {"ads.test", Adult::Any, true, REASON_ADS},
      {"a.ads.test", Adult::Any, true, REASON_ADS},
      {"b.a.ads.test", Adult::Any, true, REASON_ADS},
      {" ADS.Test...", Adult::Any, true, REASON_ADS},
      {".ads.test", Adult::Any, true, REASON_ADS},
      {"test", Adult::Any, false, REASON_CLEAN},
      {"xads.test", Adult::Any, false, REASON_CLEAN},
      // a one-label entry covers only itself
      {"solo", Adult::Any, true, REASON_ADS},
      {"a.solo", Adult::Any, false, REASON_CLEAN},
      // an entry that ends with a dot never matches a normalised name
      {"trailing.test", Adult::Any, false, REASON_CLEAN},
      {"trailing.test.", Adult::Any, false, REASON_CLEAN},
      // protected names and the allow list beat every block rule
      {"github.com", Adult::Any, false, REASON_ALLOWED},
      {"x.api.github.com", Adult::Any, false, REASON_ALLOWED},
      {"GitHub.COM..", Adult::Any, false, REASON_ALLOWED},
      {"allowed.test", Adult::Any, false, REASON_ALLOWED},
      {"deep.allowed.test", Adult::Any, false, REASON_ALLOWED},
      {"both.test", Adult::Any, false, REASON_ALLOWED},
      {"xvideos.com", Adult::On, false, REASON_ALLOWED},
      // the user's block list beats both exemptions
      {"blocked.test", Adult::Any, true, REASON_USER_BLOCK},
      {"mail.blocked.test", Adult::Any, true, REASON_USER_BLOCK},
      {"naughty.sex", Adult::Off, true, REASON_USER_BLOCK},
      {"www.naughty.sex", Adult::On, true, REASON_USER_BLOCK},
      // mail hosts listed only by the rule files are let through
      {"mail.ads.test", Adult::Any, false, REASON_MAIL_EXEMPT},
      {"SMTP.ads.test.", Adult::Any, false, REASON_MAIL_EXEMPT},
      {"autodiscover.ads.test", Adult::Any, false, REASON_MAIL_EXEMPT},
      {"mailer.ads.test", Adult::Any, true, REASON_ADS},
      {"mail.unlisted.test", Adult::Any, false, REASON_MAIL_EXEMPT},
      // ... but not when a built-in table lists them
      {"mail.doubleclick.net", Adult::Any, true, REASON_ADS},
      {"mx.coinhive.com", Adult::Any, true, REASON_MALWARE},
      // adult endings
      {"site.cam", Adult::On, true, REASON_ADULT_BLOCKED},
      {"a.site.xxx", Adult::On, true, REASON_ADULT_BLOCKED},
      {"site.camera", Adult::On, false, REASON_CLEAN},
      {"xxx", Adult::On, false, REASON_CLEAN},
      {"cam", Adult::On, false, REASON_CLEAN},
      // adult keywords
      {"porn.example", Adult::On, true, REASON_ADULT_BLOCKED},
      {"www.porn4k.example", Adult::On, true, REASON_ADULT_BLOCKED},
      {"my-escort.example", Adult::On, true, REASON_ADULT_BLOCKED},
      {"hentai_fans.example", Adult::On, true, REASON_ADULT_BLOCKED},
      {"PORNO.example", Adult::On, true, REASON_ADULT_BLOCKED},
      {"cdn.sikiş.example", Adult::On, true, REASON_ADULT_BLOCKED},
      {"motherless", Adult::On, true, REASON_ADULT_BLOCKED},
      {"pornx.example", Adult::On, false, REASON_CLEAN},
      {"xporn.example", Adult::On, false, REASON_CLEAN},
      {"sexshop.example", Adult::On, false, REASON_CLEAN},
      {"erotika.example", Adult::On, false, REASON_CLEAN},
      // the adult table covers the names below its entries
      {"pornhub.com", Adult::On, true, REASON_ADULT_BLOCKED},
      {"ei.phncdn.com", Adult::On, true, REASON_ADULT_BLOCKED},
      // adult filter off (or never set): adult names pass unless a built-in table lists them
      {"pornhub.com", Adult::Off, false, REASON_ADULT_ALLOWED},
      {"ei.phncdn.com", Adult::Missing, false, REASON_ADULT_ALLOWED},
      {"site.xxx", Adult::Off, false, REASON_ADULT_ALLOWED},
      {"porn.adlist.test", Adult::Off, false, REASON_ADULT_ALLOWED},
      {"porn.adlist.test", Adult::Missing, false, REASON_ADULT_ALLOWED},
      {"porn.adlist.test", Adult::On, true, REASON_ADULT_BLOCKED},
      {"porn.coinhive.com", Adult::Off, true, REASON_MALWARE},
      {"porn.doubleclick.net", Adult::Missing, true, REASON_ADS},
      // with it on, the family reason wins over malware and ads
      {"porn.coinhive.com", Adult::On, true, REASON_ADULT_BLOCKED},
      {"porn.doubleclick.net", Adult::On, true, REASON_ADULT_BLOCKED},
      // built-in malware and ad tables
      {"coinhive.com", Adult::Any, true, REASON_MALWARE},
      {"x.malware.wicar.org", Adult::Any, true, REASON_MALWARE},
      {"wicar.org", Adult::Any, false, REASON_CLEAN},
      {"pagead2.googlesyndication.com", Adult::Any, true, REASON_ADS},
      {"ads.linkedin.com", Adult::Any, true, REASON_ADS},
      {"linkedin.com", Adult::Any, false, REASON_CLEAN},
      // nothing matches
      {"example.org", Adult::Any, false, REASON_CLEAN},
  };
  for (const Case& c : cases) {
    const std::vector<Adult> modes =
        c.adult == Adult::Any ? std::vector<Adult>{Adult::On, Adult::Off, Adult::Missing} : std::vector<Adult>{c.adult};
    for (Adult mode : modes) {
      // Set between calls without a reload: the decision follows the setting at once.
      set_adult(fx.config, mode);
      const auto [blocked, reason] = filter->check_domain(c.name);
      EXPECT_EQ(blocked, c.blocked) << "'" << c.name << "' with " << show(mode);
      EXPECT_EQ(reason, c.reason) << "'" << c.name << "' with " << show(mode);
    }
  }
}

TEST_F(FilterDecisionTest, AdultDetectionIgnoresTheSetting) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {" Site.XXX. ", true}, {"chaturbate.com", true}, {"live.cam4.example", true},
      {"", false},           {"...", false},           {"site.camera", false},
      {"example.org", false}, {"xxx", false},
  };
  for (Adult mode : {Adult::On, Adult::Off}) {
    set_adult(fx.config, mode);
    for (const auto& [name, adult] : cases) EXPECT_EQ(filter->is_adult_domain(name), adult) << name;
  }
}

TEST_F(FilterDecisionTest, SuffixRuleTestsTheNameAsGiven) {
  const auto sets = filter->rule_sets();
  const DomainSet& block = *sets->block_set;
  EXPECT_TRUE(FilterEngine::matches_domain_or_suffix("a.ads.test", block));
  EXPECT_TRUE(FilterEngine::matches_domain_or_suffix("trailing.test.", block));
  // No normalisation here: the export passes set entries unchanged.
  EXPECT_FALSE(FilterEngine::matches_domain_or_suffix("A.ADS.TEST", block));
  EXPECT_FALSE(FilterEngine::matches_domain_or_suffix("a.ads.test.", block));
  EXPECT_FALSE(FilterEngine::matches_domain_or_suffix("x.solo", block));
}

TEST_F(FilterDecisionTest, ProtectedNamesAndBuiltInTablesKeepApart) {
  // A protected name under a built-in block entry would silently disable part
  // of that table; a block entry under a protected name could never block.
  for (const auto& table : {std::vector<std::string_view>(BUILTIN_EXTRA_DOMAINS.begin(), BUILTIN_EXTRA_DOMAINS.end()),
                            std::vector<std::string_view>(BUILTIN_MALWARE_DOMAINS.begin(), BUILTIN_MALWARE_DOMAINS.end()),
                            std::vector<std::string_view>(BUILTIN_ADULT_DOMAINS.begin(), BUILTIN_ADULT_DOMAINS.end())}) {
    DomainSetBuilder b;
    for (auto n : table) b.add(n);
    const DomainSet table_set = b.build();
    DomainSetBuilder p;
    for (const auto& n : DEFAULT_WHITELIST_DOMAINS) p.add(n);
    const DomainSet protected_set = p.build();
    for (auto n : table) EXPECT_FALSE(matches_domain_or_suffix(n, protected_set)) << n;
    for (const auto& n : DEFAULT_WHITELIST_DOMAINS) EXPECT_FALSE(matches_domain_or_suffix(n, table_set)) << n;
  }
}

TEST(FilterSelfTestNames, DefaultSettingsBlockAllTen) {
  // The settings as a first start leaves them: the default allow list, adult filter on.
  FilterFixture fx;
  auto filter = fx.make();
  for (size_t i = 0; i < SELF_TEST_DOMAINS.size(); ++i) {
    const auto [blocked, reason] = filter->check_domain(SELF_TEST_DOMAINS[i]);
    EXPECT_TRUE(blocked) << SELF_TEST_DOMAINS[i];
    EXPECT_EQ(reason, i == 8 ? REASON_MALWARE : REASON_ADS) << SELF_TEST_DOMAINS[i];
  }
  // An allow-list entry lets its name through.
  fx.config.set("whitelist", Json::array({"taboola.com"}));
  filter->sync_user_lists();
  EXPECT_EQ(filter->check_domain("taboola.com"), std::make_pair(false, std::string(REASON_ALLOWED)));
}

}  // namespace
