#include "engine/dns/answer_cache.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dns/dns_message.h"
#include "tests/engine/dns/dns_test_util.h"

using namespace q72;
using q72test::hex;
using q72test::make_query;

namespace {

std::string answer_for(const std::string& query, unsigned flags = 0x8180) {
  const auto q = _parse_dns_question(query);
  std::string a = query.substr(0, 2);
  a.push_back(static_cast<char>(flags >> 8));
  a.push_back(static_cast<char>(flags & 0xFF));
  a += hex("00 01 00 01 00 00 00 00") + query.substr(12, q.question_end_idx - 12) +
       hex("C0 0C 00 01 00 01 00 00 0E 10 00 04 5D B8 D8 22");
  return a;
}

const std::string ANY_ID = hex("00 01");

std::string key(int i) { return dns_question_key(make_query(1, "n" + std::to_string(i) + ".example", 1)); }

}  // namespace

TEST(AnswerCache, HitCarriesTheNewQueryIdAndEveryOtherByteAsStored) {
  DnsAnswerCache cache;
  const std::string first = make_query(0x1111, "www.example.com", 1);
  const std::string stored = answer_for(first, 0x8580);
  cache.store(dns_question_key(first), stored, 1000.0);

  // Same question in other letter case, other ID, other flags and an OPT record.
  const std::string again = make_query(0xBEEF, "WWW.Example.COM", 1) + hex("00 00 29 04 D0 00 00 00 00 00 00");
  const auto hit = cache.lookup(dns_question_key(again), again, 1001.0);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->substr(0, 2), hex("BE EF"));
  EXPECT_EQ(hit->substr(2), stored.substr(2));

  EXPECT_FALSE(cache.lookup(dns_question_key(make_query(1, "www.example.com", 28)), again, 1001.0));
}

TEST(AnswerCache, EntryLivesStrictlyLessThan120Seconds) {
  DnsAnswerCache cache;
  const std::string q = make_query(7, "a.example", 1);
  cache.store(dns_question_key(q), answer_for(q), 50.0);
  EXPECT_TRUE(cache.lookup(dns_question_key(q), q, 169.999));
  EXPECT_FALSE(cache.lookup(dns_question_key(q), q, 170.0));
  EXPECT_EQ(cache.size(), 0u) << "the expired entry is removed by the lookup";
  // A fresh store restarts the lifetime.
  cache.store(dns_question_key(q), answer_for(q), 300.0);
  EXPECT_TRUE(cache.lookup(dns_question_key(q), q, 419.0));
}

TEST(AnswerCache, EvictsLeastRecentlyUsedBeyond4096) {
  DnsAnswerCache cache;
  for (int i = 0; i < 4096; ++i) cache.store(key(i), "answer" + std::to_string(i), 0.0);
  EXPECT_EQ(cache.size(), 4096u);
  ASSERT_TRUE(cache.lookup(key(0), ANY_ID, 1.0));  // key 0 is now the most recent
  cache.store(key(1), "replaced", 1.0);                // replacing keeps key 1's place
  cache.store(key(4096), "new", 1.0);
  EXPECT_EQ(cache.size(), 4096u);
  EXPECT_TRUE(cache.lookup(key(0), ANY_ID, 2.0));
  EXPECT_FALSE(cache.lookup(key(1), ANY_ID, 2.0)) << "replaced but least recently used";
  EXPECT_TRUE(cache.lookup(key(2), ANY_ID, 2.0));
  EXPECT_TRUE(cache.lookup(key(4096), ANY_ID, 2.0));
}

TEST(AnswerCache, ClearEmptiesEverything) {
  DnsAnswerCache cache;
  for (int i = 0; i < 10; ++i) cache.store(key(i), "x", 0.0);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.lookup(key(3), ANY_ID, 1.0));
}

TEST(AnswerCache, WhatIsWorthCaching) {
  struct Case {
    const char* what;
    unsigned flags;
    bool cacheable;
  };
  const Case cases[] = {
      {"NOERROR", 0x8180, true},      {"NXDOMAIN", 0x8183, true},       {"SERVFAIL", 0x8182, false},
      {"REFUSED", 0x8185, false},     {"FORMERR", 0x8181, false},       {"NOERROR with TC", 0x8380, false},
      {"NXDOMAIN with TC", 0x8383, false},
  };
  const std::string q = make_query(9, "x.example", 1);
  for (const auto& c : cases) EXPECT_EQ(is_cacheable_dns_answer(answer_for(q, c.flags)), c.cacheable) << c.what;
  EXPECT_FALSE(is_cacheable_dns_answer(hex("00 09 81 80 00 01 00 00 00 00 00")));
}

TEST(AnswerCache, ConcurrentUseFromSeveralThreads) {
  DnsAnswerCache cache(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 5000; ++i) {
        const std::string k = key((i * 7 + t) % 200);
        if (i % 3 == 0) cache.store(k, "answer-bytes", i);
        else if (i % 997 == 0) cache.clear();
        else (void)cache.lookup(k, ANY_ID, i);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.size(), 64u);
}
