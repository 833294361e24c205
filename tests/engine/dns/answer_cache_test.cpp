/*
 * Checks DnsAnswerCache directly, with hand-built DNS messages and no network. The usual path is
 * make_query for a question, response_to or answer_for for its reply, dns_question_key for the
 * key, then store and lookup. Time is a plain number of seconds passed to both calls, so expiry
 * and TTL countdown are tested at exact instants without sleeping. A lookup also takes the
 * client's query, since a hit is rewritten to fit it. Most tests build a fresh cache, so nothing
 * carries over between them.
 */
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

using q72test::a_record;
using q72test::opt_record;
using q72test::record;
using q72test::response_to;
using q72test::soa_record;

// The default flags 0x8180 mean a response with RD and RA set and code NOERROR. The record's TTL
// of 3600 is above the cache's cap, so such an answer lives 120 seconds.
std::string answer_for(const std::string& query, unsigned flags = 0x8180) {
  return response_to(query, flags, {a_record(3600)});
}


std::string query_n(int i) { return make_query(1, "n" + std::to_string(i) + ".example", 1); }
std::string key(int i) { return dns_question_key(query_n(i)); }

// The TTL field of the record that starts at `rr`.
std::uint32_t ttl_at(const std::string& m, std::size_t rr) {
  // The TTL sits 6 bytes in only when the owner name takes two bytes, as a compression pointer
  // does: 2 for the name, 2 for the type, 2 for the class. A record with its name written out
  // would be read at the wrong place.
  const auto* b = reinterpret_cast<const unsigned char*>(m.data() + rr + 6);
  // The first byte is widened to unsigned before the shift, because a value of 0x80 or more
  // shifted by 24 would not fit a signed int.
  return (std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

}  // namespace

TEST(AnswerCache, HitCarriesTheQuerysIdAndQuestionAndEveryOtherByteAsStored) {
  DnsAnswerCache cache;
  const std::string first = make_query(0x1111, "www.example.com", 1);
  // 0x8580 also sets the AA bit, which the usual 0x8180 lacks, so a hit with rebuilt instead of
  // stored flags would be noticed.
  const std::string stored = response_to(first, 0x8580, {a_record(3600)}, {}, {opt_record()});
  ASSERT_TRUE(cache.store(dns_question_key(first), stored, 1000.0));

  // Same question in other letter case, other ID, other flags and an OPT record.
  const std::string again = make_query(0xBEEF, "WwW.ExAmPlE.cOm", 1) + hex("00 00 29 04 D0 00 00 00 00 00 00");
  // Only half a second has passed, so no TTL has dropped yet and the records can be compared byte
  // for byte below.
  const auto hit = cache.lookup(dns_question_key(again), again, 1000.5);
  ASSERT_TRUE(hit);
  // The key is as long as the question section, so 12 header bytes plus its size gives the offset
  // of the first record.
  const std::size_t q_end = 12 + dns_question_key(again).size();
  EXPECT_EQ(hit->substr(0, 2), hex("BE EF"));
  EXPECT_EQ(hit->substr(2, 10), stored.substr(2, 10));
  EXPECT_EQ(hit->substr(12, q_end - 12), again.substr(12, q_end - 12)) << "the client's own letter case";
  EXPECT_EQ(hit->substr(q_end), stored.substr(q_end));
  EXPECT_TRUE(dns_reply_matches_query(again, *hit));

  EXPECT_FALSE(cache.lookup(dns_question_key(make_query(1, "www.example.com", 28)), again, 1001.0));
}

TEST(AnswerCache, EntryLivesForItsSmallestTtlAtMost120Seconds) {
  const std::string q = make_query(7, "a.example", 1);
  struct Case {
    const char* what;
    std::string answer;
    double lifetime;  // 0: not kept at all
  };
  const Case cases[] = {
      {"TTL above the cap", answer_for(q), 120.0},
      {"TTL 60", response_to(q, 0x8180, {a_record(60)}), 60.0},
      {"the smallest of the answers", response_to(q, 0x8180, {a_record(3600), a_record(5), a_record(90)}), 5.0},
      {"an authority record below the answers",
       response_to(q, 0x8180, {a_record(100)}, {record(2, 50, q72test::wire_name("ns.example"))}), 50.0},
      {"additional records and OPT do not count",
       response_to(q, 0x8180, {a_record(100)}, {}, {record(1, 1, hex("01 02 03 04")), opt_record()}), 100.0},
      {"NXDOMAIN: the SOA's MINIMUM below its TTL", response_to(q, 0x8183, {}, {soa_record(3600, 30)}), 30.0},
      {"NXDOMAIN: the SOA's TTL below its MINIMUM", response_to(q, 0x8183, {}, {soa_record(20, 900)}), 20.0},
      {"no data: the SOA's MINIMUM", response_to(q, 0x8180, {}, {soa_record(3600, 45)}), 45.0},
      {"NXDOMAIN: an SOA among the additional records", response_to(q, 0x8183, {}, {}, {soa_record(3600, 25)}),
       25.0},
      {"a positive answer ignores an SOA's MINIMUM", response_to(q, 0x8180, {a_record(90)}, {soa_record(3600, 1)}),
       90.0},
      {"TTL 0", response_to(q, 0x8180, {a_record(0)}), 0.0},
      {"a TTL with the top bit set counts as 0", response_to(q, 0x8180, {a_record(0x80000010u)}), 0.0},
      {"NXDOMAIN without an SOA", response_to(q, 0x8183, {}), 0.0},
      {"no data without an SOA", response_to(q, 0x8180, {}), 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DnsAnswerCache cache;
    // The return value of store tells whether the answer was kept, so a lifetime of 0 must come
    // back as false.
    EXPECT_EQ(cache.store(dns_question_key(q), c.answer, 50.0), c.lifetime > 0);
    if (c.lifetime == 0) {
      EXPECT_EQ(cache.size(), 0u);
      continue;
    }
    // With TTL 60 the entry stored at 50 is still served at 109.999 and gone at 110. The size is
    // checked only after the failed lookup, as that lookup does the removal.
    EXPECT_TRUE(cache.lookup(dns_question_key(q), q, 50.0 + c.lifetime - 0.001));
    EXPECT_FALSE(cache.lookup(dns_question_key(q), q, 50.0 + c.lifetime)) << "expiry equal to now is expired";
    EXPECT_EQ(cache.size(), 0u) << "the expired entry is removed by the lookup";
  }
  // A fresh store restarts the lifetime.
  DnsAnswerCache cache;
  cache.store(dns_question_key(q), answer_for(q), 300.0);
  cache.store(dns_question_key(q), answer_for(q), 400.0);
  // The first store alone would have expired at 420, the second lasts until 520, so a hit at 519
  // proves the restart.
  EXPECT_TRUE(cache.lookup(dns_question_key(q), q, 519.0));
}

TEST(AnswerCache, HitCountsTheTtlsDownByTheWholeSecondsKept) {
  DnsAnswerCache cache;
  const std::string q = make_query(7, "a.example", 1);
  // Its TTL of 2 is shorter than the entry's 60-second lifetime, which additional records do not
  // limit, so it reaches 0 while the answer is still served.
  const std::string additional = record(1, 2, hex("01 02 03 04"));
  const std::string stored =
      response_to(q, 0x8180, {a_record(60), a_record(100)}, {}, {additional, opt_record()});
  ASSERT_TRUE(cache.store(dns_question_key(q), stored, 10.0));
  const std::size_t first_rr = 12 + dns_question_key(q).size();
  const std::size_t second_rr = first_rr + a_record(60).size();
  const std::size_t additional_rr = second_rr + a_record(100).size();
  const std::size_t opt_rr = additional_rr + additional.size();
  struct Case {
    double kept;
    std::uint32_t first, second, additional;
  };
  // Fractions are dropped: 3.99 seconds kept takes off 3, giving 57 and 97, and 59.5 takes off 59,
  // giving 1 and 41.
  for (const Case& c : {Case{0.0, 60, 100, 2}, Case{0.9, 60, 100, 2}, Case{3.0, 57, 97, 0}, Case{3.99, 57, 97, 0},
                        Case{59.5, 1, 41, 0}}) {
    SCOPED_TRACE(c.kept);
    const auto hit = cache.lookup(dns_question_key(q), q, 10.0 + c.kept);
    ASSERT_TRUE(hit);
    EXPECT_EQ(ttl_at(*hit, first_rr), c.first);
    EXPECT_EQ(ttl_at(*hit, second_rr), c.second);
    EXPECT_EQ(ttl_at(*hit, additional_rr), c.additional) << "never below 0, never wrapped";
    EXPECT_EQ(hit->substr(opt_rr), opt_record()) << "OPT's field holds flags, not a TTL";
  }
  // The stored answer itself is untouched: the next hit counts from it again.
  const auto later = cache.lookup(dns_question_key(q), q, 11.0);
  ASSERT_TRUE(later);
  EXPECT_EQ(ttl_at(*later, first_rr), 59u);
}

TEST(AnswerCache, MalformedOrForeignAnswersAreNotKept) {
  const std::string q = make_query(7, "a.example", 1);
  const std::string good = answer_for(q);
  std::string not_a_response = good;
  // Clears the QR bit, the top bit of the third header byte, which turns the response into a
  // query.
  not_a_response[2] = static_cast<char>(not_a_response[2] & 0x7F);
  struct Case {
    const char* what;
    std::string answer;
  } cases[] = {
      {"cut inside a record", good.substr(0, good.size() - 1)},
      {"a record count beyond the message", good + ""},
      {"an answer to another name", answer_for(make_query(7, "b.example", 1))},
      {"an answer to another type", answer_for(make_query(7, "a.example", 28))},
      {"not a response", not_a_response},
      {"a bare header", good.substr(0, 12)},
  };
  // Byte 7 is the low byte of the answer count. The array is left non-const so that this entry can
  // be patched here.
  cases[1].answer[7] = 2;  // two answers announced, one present
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DnsAnswerCache cache;
    // The good answer would live until 120, so the miss at 2.0 can come only from the rejected
    // store having dropped it.
    ASSERT_TRUE(cache.store(dns_question_key(q), good, 0.0));
    EXPECT_FALSE(cache.store(dns_question_key(q), c.answer, 1.0));
    EXPECT_FALSE(cache.lookup(dns_question_key(q), q, 2.0)) << "the newer, unusable answer replaced the older";
  }
}

TEST(AnswerCache, EvictsLeastRecentlyUsedBeyond4096) {
  DnsAnswerCache cache;
  for (int i = 0; i < 4096; ++i) cache.store(key(i), answer_for(query_n(i)), 0.0);
  EXPECT_EQ(cache.size(), 4096u);
  // Key 0 was the oldest after the fill; this hit moves it to the front and leaves key 1 as the
  // oldest. Later lookups stay well inside the 120 seconds, so no miss here is due to expiry.
  ASSERT_TRUE(cache.lookup(key(0), query_n(0), 1.0));  // key 0 is now the most recent
  cache.store(key(1), answer_for(query_n(1), 0x8183), 1.0);  // replacing keeps key 1's place
  cache.store(key(4096), answer_for(query_n(4096)), 1.0);
  EXPECT_EQ(cache.size(), 4096u);
  EXPECT_TRUE(cache.lookup(key(0), query_n(0), 2.0));
  EXPECT_FALSE(cache.lookup(key(1), query_n(1), 2.0)) << "replaced but least recently used";
  EXPECT_TRUE(cache.lookup(key(2), query_n(2), 2.0));
  EXPECT_TRUE(cache.lookup(key(4096), query_n(4096), 2.0));
}

TEST(AnswerCache, ClearEmptiesEverything) {
  DnsAnswerCache cache;
  for (int i = 0; i < 10; ++i) cache.store(key(i), answer_for(query_n(i)), 0.0);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.lookup(key(3), query_n(3), 1.0));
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
  // The message body is the same each time, so the flags alone decide: the low four bits hold the
  // response code and 0x0200 is TC.
  for (const auto& c : cases) EXPECT_EQ(is_cacheable_dns_answer(answer_for(q, c.flags)), c.cacheable) << c.what;
  // Eleven bytes, one short of a DNS header, although the flags in it read as a plain NOERROR.
  EXPECT_FALSE(is_cacheable_dns_answer(hex("00 09 81 80 00 01 00 00 00 00 00")));
}

TEST(AnswerCache, ConcurrentUseFromSeveralThreads) {
  DnsAnswerCache cache(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The cache is shared by reference, but t is copied because the loop changes it while earlier
    // threads are running.
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 5000; ++i) {
        // 7 and 200 share no factor, so each thread walks through all 200 names, far more than the
        // 64 places, which keeps eviction busy.
        const std::string q = query_n((i * 7 + t) % 200);
        const std::string k = dns_question_key(q);
        // The loop index doubles as the clock, so threads at different points pass times that run
        // backwards relative to each other. Index 0 stores; clearing happens at 997, 1994, 3988
        // and 4985, since 2991 is divisible by 3.
        if (i % 3 == 0) cache.store(k, answer_for(q), i);
        else if (i % 997 == 0) cache.clear();
        else (void)cache.lookup(k, q, i);
      }
    });
  }
  // Joining first makes the size check final and keeps the cache alive until no thread uses it.
  // Hits and misses depend on timing, so only the size bound is asserted.
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.size(), 64u);
}
