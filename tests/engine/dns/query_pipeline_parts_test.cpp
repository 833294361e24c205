/*
 * Checks the parts of the query pipeline that need no network: which names count as local, how a
 * profile and the link's servers turn into upstream lists, and how an answer too large for UDP is
 * cut down. Each test calls the functions directly and compares exact results, so the order of
 * upstreams and the bytes of a truncated reply are fixed here.
 */
#include "engine/dns/query_pipeline.h"

#include <gtest/gtest.h>

#include "engine/dns/dns_message.h"
#include "tests/engine/dns/dns_test_util.h"

using namespace q72;
using q72test::hex;
using q72test::make_query;
using q72test::to_hex;

TEST(QueryPipelineParts, LocalNames) {
  struct Case {
    const char* name;
    bool local;
  };
  // Suffixes count by whole labels: printer.lan is local but examplelan.com is not. A name without
  // a dot is local, and home.arpa is local while the rest of arpa is not.
  const Case cases[] = {
      {"printer", true},          {"local", true},              {"printer.lan", true},
      {"nas.home", true},         {"router.home.arpa", true},   {"a.b.internal", true},
      {"srv.corp", true},         {"box.localdomain", true},    {"tv.local", true},
      {"x._health.q72.internal", true},
      {"lan.example.com", false}, {"example.com", false},       {"examplelan.com", false},
      {"foo.arpa", false},        {"mylocal.net", false},       {"home.example", false},
      {"www.corporate", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_dns_name(c.name), c.local) << c.name;
}

TEST(QueryPipelineParts, UpstreamListsFollowTheProfile) {
  using List = std::vector<std::string>;
  const auto l = build_upstream_lists(select_dns_profile("CLOUDFLARE_QUAD9_FAILOVER"), {"192.168.1.1"});
  EXPECT_EQ(l.doh_ips, (List{"1.1.1.1", "9.9.9.9", "1.0.0.1", "149.112.112.112"}));
  EXPECT_EQ(l.udp_upstreams, (List{"1.1.1.1", "9.9.9.9", "1.1.1.1", "9.9.9.9"})) << "duplicates stay";
  EXPECT_EQ(l.fb_list, (List{"1.1.1.1", "9.9.9.9", "1.1.1.1", "9.9.9.9", "192.168.1.1"}));
  EXPECT_EQ(l.local_dns, (List{"192.168.1.1"}));

  DnsProfile bare = select_dns_profile("CLOUDFLARE_FAMILY");
  bare.doh_ips.clear();
  const auto b = build_upstream_lists(bare, {});
  EXPECT_EQ(b.doh_ips, (List{"1.1.1.3", "1.0.0.3"}));
  EXPECT_EQ(b.fb_list, (List{"1.1.1.3", "1.0.0.3", "1.1.1.1", "9.9.9.9"}));
}

TEST(QueryPipelineParts, UdpAnswersAbove1232BytesBecomeATruncationReply) {
  // The appended record is an EDNS OPT whose size field 04 D0 announces 1232 bytes.
  const std::string query = make_query(0x7777, "Big.Example.com", 16) + hex("00 00 29 04 D0 00 00 00 00 00 00");
  const auto q = parse_dns_question(query);
  // Builds a reply of exactly `size` bytes: header, the query's own question, then filler.
  auto answer_of = [&](std::size_t size) {
    std::string a = hex("77 77 81 80 00 01 00 03 00 00 00 01") + query.substr(12, q.question_end_idx - 12);
    return a + std::string(size - a.size(), 'r');
  };
  EXPECT_EQ(fit_udp_answer(query, answer_of(1232)), answer_of(1232));
  const std::string tc = fit_udp_answer(query, answer_of(1233));
  // Flag byte 81 becomes 83, which sets TC, and the record counts drop to zero while the one
  // question stays.
  EXPECT_EQ(to_hex(tc.substr(0, 12)), "77 77 83 80 00 01 00 00 00 00 00 00");
  EXPECT_TRUE(dns_reply_matches_query(query, tc));
  EXPECT_EQ(tc.size(), q.question_end_idx);
}
