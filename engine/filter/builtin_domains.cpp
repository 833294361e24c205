#include "engine/filter/builtin_domains.h"

#include <algorithm>
#include <cstddef>

namespace q72 {
namespace {

constexpr size_t label_count(std::string_view name) {
  return static_cast<size_t>(std::count(name.begin(), name.end(), '.')) + 1;
}

template <size_t N>
constexpr size_t count_with_labels(const std::array<std::string_view, N>& table, size_t labels) {
  size_t n = 0;
  for (auto name : table)
    if (label_count(name) == labels) ++n;
  return n;
}

// Catches a table that is short of entries (the array pads with empty names),
// a duplicate, or an entry that the lookups could never match.
template <size_t N>
constexpr bool well_formed(const std::array<std::string_view, N>& table) {
  for (size_t i = 0; i < N; ++i) {
    const std::string_view name = table[i];
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    for (char c : name)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    for (size_t k = i + 1; k < N; ++k)
      if (table[k] == name) return false;
  }
  return true;
}

template <size_t N>
constexpr bool contains(const std::array<std::string_view, N>& table, std::string_view name) {
  for (auto e : table)
    if (e == name) return true;
  return false;
}

}  // namespace

constexpr std::array<std::string_view, 70> BUILTIN_EXTRA_DOMAINS = {
    // a large advertising provider: ad serving, syndication, tag and analytics hosts
    "doubleclick.net", "googlesyndication.com", "googleadservices.com", "googletagservices.com",
    "googletagmanager.com", "google-analytics.com", "pagead2.googlesyndication.com",
    "adservice.google.com",
    // a video site's ad host
    "ads.youtube.com",
    // programmatic ad exchanges and supply-side platforms
    "adnxs.com", "ib.adnxs.com", "rubiconproject.com", "pubmatic.com", "openx.net",
    "casalemedia.com", "criteo.com", "criteo.net", "smartadserver.com", "adsrvr.org",
    "bidswitch.net", "amazon-adsystem.com", "media.net", "serving-sys.com", "moatads.com",
    "adsafeprotected.com",
    // native ads and content recommendation
    "taboola.com", "cdn.taboola.com", "outbrain.com", "revcontent.com", "mgid.com", "zergnet.com",
    // audience measurement and visitor recording
    "scorecardresearch.com", "b.scorecardresearch.com", "quantserve.com", "chartbeat.com",
    "hotjar.com", "static.hotjar.com", "mouseflow.com", "crazyegg.com",
    // social networks' ad, analytics and pixel hosts
    "connect.facebook.net", "pixel.facebook.com", "an.facebook.com", "ads.twitter.com",
    "analytics.twitter.com", "ads-twitter.com", "ads.linkedin.com", "analytics.tiktok.com",
    "ads.pinterest.com", "ct.pinterest.com",
    // Turkish and Polish ad networks and audience measurement
    "admatic.com.tr", "reklamstore.com", "medyanet.net", "reklamaction.com", "gemius.pl",
    "hit.gemius.pl", "adocean.pl",
    // pop-under and adult-traffic ad networks
    "popads.net", "popcash.net", "propellerads.com", "exoclick.com", "syndication.exoclick.com",
    "juicyads.com", "trafficjunky.net", "adsterra.com", "hilltopads.net", "trafficstars.com",
    // a Russian search engine's ad exchange and web analytics
    "an.yandex.ru", "mc.yandex.ru", "adfox.ru", "yandexadexchange.net",
};
static_assert(well_formed(BUILTIN_EXTRA_DOMAINS));
static_assert(count_with_labels(BUILTIN_EXTRA_DOMAINS, 2) == 49);
static_assert(count_with_labels(BUILTIN_EXTRA_DOMAINS, 3) == 21);

constexpr std::array<std::string_view, 14> BUILTIN_MALWARE_DOMAINS = {
    // in-browser mining script services
    "coinhive.com", "coin-hive.com", "authedmine.com", "crypto-loot.com", "cryptoloot.pro",
    "coinimp.com", "webminepool.com", "jsecoin.com", "minero.cc", "ppoi.org", "coinhave.com",
    "webmine.cz",
    // malware and phishing hosts
    "iplogger.org", "malware.wicar.org",
};
static_assert(well_formed(BUILTIN_MALWARE_DOMAINS));
static_assert(count_with_labels(BUILTIN_MALWARE_DOMAINS, 2) == 13);
static_assert(count_with_labels(BUILTIN_MALWARE_DOMAINS, 3) == 1);

constexpr std::array<std::string_view, 53> BUILTIN_ADULT_DOMAINS = {
    // video sites
    "pornhub.com", "xvideos.com", "xnxx.com", "xhamster.com", "redtube.com", "youporn.com",
    "spankbang.com", "eporner.com", "hqporner.com", "tube8.com", "youjizz.com", "beeg.com",
    "txxx.com", "hclips.com", "tnaflix.com", "drtuber.com", "porntrex.com", "thumbzilla.com",
    "ixxx.com", "motherless.com", "4tube.com",
    // their content-delivery domains
    "phncdn.com", "xvideos-cdn.com", "xnxx-cdn.com", "xhcdn.com", "rdtcdn.com", "ypncdn.com",
    // live cams
    "chaturbate.com", "stripchat.com", "bongacams.com", "livejasmin.com", "cam4.com",
    "camsoda.com", "myfreecams.com", "jerkmate.com", "flirt4free.com", "streamate.com",
    "imlive.com",
    // paid subscriptions
    "onlyfans.com", "fansly.com", "brazzers.com", "realitykings.com", "naughtyamerica.com",
    "bangbros.com", "manyvids.com", "clips4sale.com",
    // images and stories
    "rule34.xxx", "nhentai.net", "e-hentai.org", "redgifs.com", "erome.com", "literotica.com",
    "imagefap.com",
};
static_assert(well_formed(BUILTIN_ADULT_DOMAINS));
static_assert(count_with_labels(BUILTIN_ADULT_DOMAINS, 2) == 53);

constexpr std::array<std::string_view, 10> SELF_TEST_DOMAINS = {
    "doubleclick.net", "googlesyndication.com", "googleadservices.com", "adnxs.com",
    "taboola.com",     "outbrain.com",          "scorecardresearch.com", "criteo.com",
    "coinhive.com",    "popads.net",
};
static_assert(well_formed(SELF_TEST_DOMAINS));
static_assert([] {
  for (size_t i = 0; i < SELF_TEST_DOMAINS.size(); ++i) {
    const bool miner_slot = i == 8;
    if (miner_slot && !contains(BUILTIN_MALWARE_DOMAINS, SELF_TEST_DOMAINS[i])) return false;
    if (!miner_slot && !contains(BUILTIN_EXTRA_DOMAINS, SELF_TEST_DOMAINS[i])) return false;
  }
  return true;
}());

}  // namespace q72
