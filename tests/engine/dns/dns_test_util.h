#pragma once
// Small helpers for writing DNS messages in tests.
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace q72test {

// "12 34 ab" -> bytes; blanks are ignored.
inline std::string hex(std::string_view text) {
  std::string out;
  int hi = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (v < 0 || v > 15) throw std::invalid_argument("bad hex");
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd hex");
  return out;
}

inline std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Wire form of a dotted name ("" is the root).
inline std::string wire_name(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const auto dot = name.find('.');
    const std::string_view label = name.substr(0, dot);
    out.push_back(static_cast<char>(label.size()));
    out.append(label);
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  out.push_back('\0');
  return out;
}

inline std::string u16(unsigned v) {
  return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// A standard query with RD set and one question.
inline std::string make_query(std::uint16_t id, std::string_view name, unsigned qtype, unsigned qclass = 1) {
  return u16(id) + hex("01 00 00 01 00 00 00 00 00 00") + wire_name(name) + u16(qtype) + u16(qclass);
}

inline std::string u32(std::uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }

// One resource record whose name points at the question (offset 12).
inline std::string record(unsigned type, std::uint32_t ttl, const std::string& rdata) {
  return hex("C0 0C") + u16(type) + u16(1) + u32(ttl) + u16(static_cast<unsigned>(rdata.size())) + rdata;
}
inline std::string a_record(std::uint32_t ttl) { return record(1, ttl, hex("5D B8 D8 22")); }
// An SOA record with the given MINIMUM field.
inline std::string soa_record(std::uint32_t ttl, std::uint32_t minimum) {
  return record(6, ttl, wire_name("ns.example") + wire_name("host.example") + u32(1) + u32(3600) + u32(600) +
                            u32(86400) + u32(minimum));
}
inline std::string opt_record() { return hex("00 00 29 04 D0 00 00 80 00 00 00"); }

// A response to `query` (its ID and question) with the given flags and
// sections; `additional` may carry an OPT record.
inline std::string response_to(const std::string& query, unsigned flags, const std::vector<std::string>& answers,
                               const std::vector<std::string>& authority = {},
                               const std::vector<std::string>& additional = {}) {
  std::size_t end = 12;
  while (static_cast<unsigned char>(query[end]) != 0) end += 1 + static_cast<unsigned char>(query[end]);
  end += 5;
  std::string r = query.substr(0, 2) + u16(flags) + u16(1) + u16(static_cast<unsigned>(answers.size())) +
                  u16(static_cast<unsigned>(authority.size())) + u16(static_cast<unsigned>(additional.size())) +
                  query.substr(12, end - 12);
  for (const auto* section : {&answers, &authority, &additional})
    for (const auto& rr : *section) r += rr;
  return r;
}

}  // namespace q72test
