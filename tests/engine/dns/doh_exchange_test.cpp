// The parts of a DNS-over-HTTPS exchange that need no network.
#include <gtest/gtest.h>

#include "engine/dns/doh_exchange.h"
#include "tests/engine/dns/dns_test_util.h"

using namespace q72;

namespace {

TEST(DohRequest, FixedHeadThenTheQueryUnchanged) {
  // The 29 bytes run from 0xE0 to 0xEF and wrap at i = 16, so the body is neither ASCII nor
  // constant. Text handling or reordering on the way would break the comparison, and the size is
  // the 29 in Content-Length.
  std::string query(29, '\0');
  for (int i = 0; i < 29; ++i) query[i] = static_cast<char>(0xE0 + i % 16);
  EXPECT_EQ(build_doh_request("1.1.1.1", query),
            "POST /dns-query HTTP/1.1\r\n"
            "Host: 1.1.1.1\r\n"
            "Content-Type: application/dns-message\r\n"
            "Accept: application/dns-message\r\n"
            "Content-Length: 29\r\n"
            "Connection: keep-alive\r\n"
            "\r\n" +
                query);
  // An IPv6 literal goes in as given: no brackets, no port.
  EXPECT_NE(build_doh_request("2606:4700::1111", "").find("\r\nHost: 2606:4700::1111\r\n"), std::string::npos);
  // A host with bytes outside ASCII is refused with an exception instead of being written into the
  // Host line.
  EXPECT_THROW(build_doh_request("1.1.1.\xc3\xa7", query), DohExchangeError);
}

TEST(DohResponseHead, StatusCode) {
  // 0 stands for a line without a usable code. The code may end the line, as in the second case,
  // but a sign, a letter or an empty field gives 0.
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.1 200", 200},
      {"HTTP/1.0 404 Not Found", 404},
      {"HTTP/1.1  200 OK", 0},  // doubled blank: empty code field
      {"HTTP/1.1 2O0 OK", 0},
      {"HTTP/1.1", 0},
      {"", 0},
      {"HTTP/1.1 -200 OK", 0},
  };
  for (auto& [line, code] : cases) EXPECT_EQ(parse_status_code(line), code) << line;
  // For a number too large for an int only this much is fixed: it must not pass for success. The
  // value returned instead is left open.
  EXPECT_NE(parse_status_code("HTTP/1.1 200000000000000000000 OK"), 200);
}

TEST(DohResponseHead, HeaderLines) {
  // Names are lowered and values trimmed, a line without a colon is dropped, and the later of two
  // equal names wins. A line that starts with a blank is read as a header of its own, not as the
  // continuation of the one before.
  HttpResponseHead head = parse_response_head(
      "HTTP/1.1 200 OK\r\n"
      "CONTENT-LENGTH:  40 \r\n"
      "no colon here\r\n"
      "X-Dup: first\r\n"
      "x-dup: second\r\n"
      " folded: not joined\r\n"
      "Empty:\r\n"
      "\r\n");
  EXPECT_EQ(head.status_code, 200);
  HttpHeaders expected = {
      {"content-length", "40"}, {"x-dup", "second"}, {"folded", "not joined"}, {"empty", ""}};
  // The whole map is compared, so an entry made from the line without a colon would fail here too.
  EXPECT_EQ(head.headers, expected);
}

TEST(DohResponseHead, KeepAliveAndChunkedDecisions) {
  struct Case {
    HttpHeaders headers;
    bool keep_alive;
    bool chunked;
  };
  // The names are in lower case because parse_response_head stores them so, while the values are
  // matched whole and in any letter case. With no headers the connection stays open and the body
  // is not chunked.
  const Case cases[] = {
      {{}, true, false},
      {{{"connection", "Close"}}, false, false},
      {{{"connection", "close, upgrade"}}, true, false},  // only the exact value closes
      {{{"connection", "keep-alive"}}, true, false},
      {{{"transfer-encoding", "Chunked"}, {"content-length", "3"}}, true, true},
      {{{"transfer-encoding", "gzip, chunked"}}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(response_keeps_alive(c.headers), c.keep_alive);
    EXPECT_EQ(is_chunked_body(c.headers), c.chunked);
  }
}

TEST(DohBodyFraming, ContentLength) {
  // A missing or empty length counts as 0. The largest length taken is 65535, so 65536 already
  // throws.
  const std::pair<const char*, std::size_t> good[] = {{"", 0}, {"0", 0}, {"40", 40}, {"+40", 40}, {"65535", 65535}};
  for (auto& [text, n] : good) EXPECT_EQ(parse_content_length({{"content-length", text}}), n) << text;
  EXPECT_EQ(parse_content_length({}), 0u);
  // Not a number, negative, beyond a DNS message, or beyond any integer.
  for (const char* bad : {"abc", "4 0", "-", "-1", "65536", "99999999999999999999999999"})
    EXPECT_THROW(parse_content_length({{"content-length", bad}}), DohExchangeError) << bad;
}

TEST(DohBodyFraming, ChunkSizeLine) {
  // Sizes are hexadecimal: 1a is 1 * 16 + 10 = 26, and ffff is 65535, the largest accepted, so
  // 10000 (65536) throws. An extension after the semicolon and blanks around the number are
  // ignored, but a line without digits is an error and not a size of 0.
  const std::pair<const char*, std::size_t> good[] = {
      {"1a;name=value\r\n", 26}, {"0\r\n", 0}, {" 1A \r\n", 26}, {"ffff\r\n", 65535}, {"1a", 26}};
  for (auto& [line, n] : good) EXPECT_EQ(parse_chunk_size(line), n) << line;
  for (const char* bad : {"\r\n", "", ";ext\r\n", "zz\r\n", "-1\r\n", "10000\r\n", "fffffffffffffffffffffff\r\n"})
    EXPECT_THROW(parse_chunk_size(bad), DohExchangeError) << bad;
}

TEST(DohAnswer, TakesTheQueryIdAndKeepsTheRest) {
  std::string query = std::string("\xAB\xCD", 2) + "query-rest";
  // The lengths are passed explicitly because a plain literal would end at its first zero byte.
  // The body carries ID 0, and the answer must begin with AB CD and go on with 81 80.
  std::string body = std::string("\x00\x00\x81\x80", 4) + std::string("\x00\x01\x00\x01\x00\x00\x00\x00", 8) + "rr";
  EXPECT_EQ(make_doh_answer(query, body), std::string("\xAB\xCD", 2) + body.substr(2));
}

}  // namespace

namespace {

TEST(DohAnswerCheck, OnlyAResponseToTheQuestionSentIsAnAnswer) {
  using q72test::hex;
  using q72test::make_query;
  const std::string sent = make_query(0xABCD, "www.example.com", 1);
  // Sets the QR bit, the top bit of the third header byte, and changes nothing else, so the
  // question stays the one that was asked.
  auto response = [](std::string m) {
    m[2] = static_cast<char>(static_cast<unsigned char>(m[2]) | 0x80);
    return m;
  };
  // The ID is written high byte first: 0xABCE becomes AB CE, one off the ID sent.
  auto with_id = [](std::string m, unsigned id) {
    m[0] = static_cast<char>(id >> 8);
    m[1] = static_cast<char>(id & 0xFF);
    return m;
  };
  // The record points to the name at offset 12 (C0 0C), then has type A, class IN, a TTL of 60 and
  // the four bytes of 93.184.216.34.
  const std::string answer = response(sent) + hex("C0 0C 00 01 00 01 00 00 00 3C 00 04 5D B8 D8 22");
  const struct {
    const char* what;
    std::string body;
    bool answers;
  } cases[] = {
      {"the ID sent", answer, true},
      {"ID 0", with_id(answer, 0), true},
      {"the name in other letter case", response(make_query(0xABCD, "WWW.Example.com", 1)), true},
      {"another ID", with_id(answer, 0xABCE), false},
      {"another name", response(make_query(0xABCD, "www.example.org", 1)), false},
      {"another type", response(make_query(0xABCD, "www.example.com", 28)), false},
      {"the query itself (QR clear)", sent, false},
      {"a bare header", answer.substr(0, 12), false},
      {"an error page", "<html><body>502 Bad Gateway</body></html>", false},
      {"empty", "", false},
  };
  // The check compares ID, QR bit and question, and needs no record: the case with other letters
  // has none and still counts as an answer.
  for (const auto& c : cases) EXPECT_EQ(doh_body_answers(sent, c.body), c.answers) << c.what;
}

}  // namespace
