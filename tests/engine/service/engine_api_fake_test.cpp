// The window's interface on its own: its header brings in no event loop, TLS
// or JSON and no owner of the engine's state, and the fake that page tests
// drive answers as told and records in order.
#include "engine/service/engine_api.h"

#if defined(ASIO_DETAIL_CONFIG_HPP) || defined(ASIO_VERSION)
#error "engine_api.h pulls in asio"
#endif
#if defined(OPENSSL_E_OS2_H) || defined(OPENSSL_OPENSSLCONF_H) || defined(OPENSSL_VERSION_NUMBER)
#error "engine_api.h pulls in OpenSSL"
#endif
#if defined(INCLUDE_NLOHMANN_JSON_FWD_HPP_) || defined(NLOHMANN_JSON_VERSION_MAJOR)
#error "engine_api.h pulls in nlohmann-json"
#endif

#include <type_traits>

namespace q72 {
// Declarations alone leave these types incomplete, so sizeof works on one of them only if
// engine_api.h brought in its definition. Without them the checks below could not name the types.
class ConfigManager;
class FilterEngine;
class QueryStatistics;
class Resolver;
class Q72AdBlockService;
}  // namespace q72

namespace {

// The fallback answer, used when the specialisation below drops out.
template <class T, class = void>
struct IsComplete : std::false_type {};
// For an incomplete T, sizeof(T) is ill-formed in the template argument, which removes this
// specialisation instead of stopping the build. The answer for a type is fixed when first asked,
// so a definition that arrives with a later include cannot change it.
template <class T>
struct IsComplete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

// Checked here, before anything else is included: the window sees no owner.
static_assert(!IsComplete<q72::ConfigManager>::value, "engine_api.h pulls in the settings store");
static_assert(!IsComplete<q72::FilterEngine>::value, "engine_api.h pulls in the filter");
static_assert(!IsComplete<q72::QueryStatistics>::value, "engine_api.h pulls in the statistics");
static_assert(!IsComplete<q72::Resolver>::value, "engine_api.h pulls in the resolver");
static_assert(!IsComplete<q72::Q72AdBlockService>::value, "engine_api.h pulls in the service");

}  // namespace

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/fake_engine_api.h"

namespace q72test {
namespace {

TEST(FakeEngineApiTest, RecordsOperationsInOrderAndAnswersAsTold) {
  FakeEngineApi fake;
  // Results are keyed by operation name. Setting list_changed to false is what makes add_to_list
  // report no change further down.
  fake.with_canned([](CannedEngine& c) {
    c.status.blocked_queries = 42;
    c.results["toggle_wireguard"] = {false, "Tünel açılamadı."};
    c.list_changed = false;
  });
  // Calls go through the interface, as a page makes them; the fake's own type is needed just to
  // set answers and read the record.
  q72::EngineApi& api = fake;

  EXPECT_EQ(api.status().blocked_queries, 42);
  EXPECT_TRUE(api.set_enabled(false).ok) << "an operation without a canned answer succeeds";
  const q72::ActionResult tunnel = api.toggle_wireguard(true);
  EXPECT_FALSE(tunnel.ok);
  EXPECT_EQ(tunnel.message, "Tünel açılamadı.");
  EXPECT_FALSE(api.add_to_list(q72::UserList::Block, "ads.example"));
  api.apply_dns_and_mtu_settings(1360);
  api.terminate_app_processes("Firefox", {"12", "34"});
  // A second read, made after the operations, to show that reads are counted but stay out of the
  // recorded calls.
  api.status();

  // Each entry is the operation name followed by its arguments, with a list joined by commas:
  // {"12", "34"} becomes 12,34. Refused operations are recorded as well.
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"set_enabled false", "toggle_wireguard true",
                                                    "add_to_list block ads.example",
                                                    "apply_dns_and_mtu_settings 1360",
                                                    "terminate_app_processes Firefox 12,34"}));
  EXPECT_EQ(fake.reads("status"), 2);
}

// Two listeners and two notifications: the first is removed in between and ends at 1, the second
// hears both and ends at 2, so removal by id must not disturb the other.
TEST(FakeEngineApiTest, ARemovedListenerHearsNoMoreChanges) {
  FakeEngineApi fake;
  int first = 0, second = 0;
  const q72::ChangeListenerId a = fake.add_change_listener([&] { ++first; });
  fake.add_change_listener([&] { ++second; });
  fake.notify_change();
  fake.remove_change_listener(a);
  fake.notify_change();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(fake.listener_count(), 1u);

  // The return value tells whether a handler was there to take the request, hence false before one
  // is set and true after.
  EXPECT_FALSE(fake.request_show());
  int shown = 0;
  fake.set_on_show_requested([&] { ++shown; });
  EXPECT_TRUE(fake.request_show());
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace q72test
