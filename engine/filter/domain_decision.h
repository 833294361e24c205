#pragma once
// The pure side of the allow-or-block decision: reason texts, name
// normalisation, the adult ending and keyword rules and the mail-host prefixes.
#include <array>
#include <string>
#include <string_view>

namespace q72 {

// The decision's reasons, shown to the user unchanged.
inline constexpr std::string_view REASON_LOCAL = "Yerel Ağ";
inline constexpr std::string_view REASON_ALLOWED = "Güvenilir Beyaz Liste";
inline constexpr std::string_view REASON_USER_BLOCK = "Özel Kara Liste";
inline constexpr std::string_view REASON_MAIL_EXEMPT = "E-Posta Sunucu İstisnası";
inline constexpr std::string_view REASON_ADULT_BLOCKED = "Aile Torvelı (+18 İçerik Engeli)";
inline constexpr std::string_view REASON_ADULT_ALLOWED = "Temiz Trafik (+18 Erişimi Açık)";
inline constexpr std::string_view REASON_MALWARE = "Zararlı Yazılım ve Oltalama Torvelı";
inline constexpr std::string_view REASON_ADS = "AdGuard / Quorbenfeld DNS Filtresi";
inline constexpr std::string_view REASON_CLEAN = "Temiz Trafik (DNS)";

inline constexpr std::array<std::string_view, 6> ADULT_TLDS = {".xxx", ".porn", ".sex",
                                                               ".adult", ".erotica", ".cam"};

// A name is adult when one of these stands in it with a dot, hyphen,
// underscore or the start of the name before it, and a dot, hyphen,
// underscore, digit or the end of the name after it.
inline constexpr std::array<std::string_view, 41> ADULT_KEYWORDS = {
    "porn",      "porno",      "pornhub",      "xvideos",        "xnxx",     "xhamster",
    "redtube",   "youporn",    "spankbang",    "eporner",        "hqporner", "chaturbate",
    "stripchat", "bongacams",  "livejasmin",   "onlyfans",       "fansly",   "brazzers",
    "realitykings", "naughtyamerica", "bangbros", "nhentai",     "hentai",   "rule34",
    "redgifs",   "erome",      "fapello",      "7dak",           "doeda",    "erotik",
    "sikis",     "sikiş",      "sexizle",      "sexhatti",       "escort",   "eskort",
    "cam4",      "camsoda",    "myfreecams",   "jerkmate",       "motherless",
};

inline constexpr std::array<std::string_view, 14> MAIL_HOST_PREFIXES = {
    "mail.",  "imap.", "imaps.",    "smtp.",         "smtps.",      "pop.",  "pop3.",
    "mx.",    "mx1.",  "mx2.",      "webmail.",      "autodiscover.", "autoconfig.", "relay.",
};

// A name as the decision tests it: white space trimmed at both ends, ASCII
// letters lowered, every trailing dot removed. Leading dots and empty inner
// labels stay. Copies only when letters must be lowered, and then into a
// buffer of its own for any name a DNS query can carry.
class NormalizedName {
 public:
  explicit NormalizedName(std::string_view raw);
  NormalizedName(const NormalizedName&) = delete;
  NormalizedName& operator=(const NormalizedName&) = delete;
  std::string_view view() const { return view_; }

 private:
  char inline_[256];
  std::string long_;
  std::string_view view_;
};

// The ending and keyword rules of the adult test, on a normalised name.
bool has_adult_ending(std::string_view name);
bool has_adult_keyword(std::string_view name);
bool has_mail_prefix(std::string_view name);

}  // namespace q72
