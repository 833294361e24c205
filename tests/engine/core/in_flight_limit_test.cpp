// Which query gives way when every place of the in-flight cap is taken,
// on a clock of the test's own.
#include <chrono>
#include <memory>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/in_flight_limit.h"

namespace {

using namespace std::chrono_literals;
using q72::InFlightLimit;

// A limit and the places taken from it, by name, with the test's clock.
class Places {
 public:
  explicit Places(std::size_t cap) : limit_(InFlightLimit::create(cap, 0, [this] { return now_; })) {}

  void advance(std::chrono::milliseconds d) { now_ += d; }
  // Takes a place for `name`, of the group the name ends with (after its
  // first dot) or its own; false when the newcomer was dropped.
  bool take(const std::string& name) {
    const std::size_t dot = name.find('.');
    std::optional<InFlightLimit::Slot> slot = limit_->acquire(dot == std::string::npos ? name : name.substr(dot + 1));
    if (!slot) return false;
    auto cancelled = std::make_shared<bool>(false);
    slot->cancellation()->slot().assign([cancelled](asio::cancellation_type) { *cancelled = true; });
    held_.push_back({name, std::move(*slot), cancelled});
    return true;
  }
  // The query ends (answered, or its task gone after giving way).
  void finish(const std::string& name) { held_.remove_if([&](const Held& h) { return h.name == name; }); }
  // The names whose tasks were told to give way, in the order they were taken.
  std::vector<std::string> gave_way() const {
    std::vector<std::string> out;
    for (const Held& h : held_)
      if (*h.cancelled) out.push_back(h.name);
    return out;
  }
  std::size_t in_use() const { return limit_->in_use(); }

 private:
  struct Held {
    std::string name;
    InFlightLimit::Slot slot;
    std::shared_ptr<bool> cancelled;
  };
  InFlightLimit::Clock::time_point now_{};
  std::shared_ptr<InFlightLimit> limit_;
  std::list<Held> held_;
};

TEST(InFlightLimit, HalfRunsToCompletionTheOtherHalfGivesWayOnceItWaitedARoundTrip) {
  const auto round_trip = InFlightLimit::JOSTLE_AFTER;
  struct Case {
    const char* what;
    std::size_t cap;
    std::vector<std::string> before;       // taken at time 0, in this order
    std::chrono::milliseconds wait;        // then the clock moves on
    bool newcomer_gets_in;
    std::vector<std::string> gave_way;
  } cases[] = {
      {"room left: no one gives way", 4, {"a", "b", "c"}, 0ms, true, {}},
      {"full, none has waited a round trip: the newcomer is dropped", 4, {"a", "b", "c", "d"}, round_trip - 1ms,
       false, {}},
      {"full, waited a round trip: the oldest of the second half gives way", 4, {"a", "b", "c", "d"}, round_trip,
       true, {"c"}},
      {"a cap of one has no half that runs to completion", 1, {"a"}, round_trip, true, {"a"}},
      {"an odd cap gives the larger share to the half that gives way", 3, {"a", "b", "c"}, round_trip, true, {"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Places places(c.cap);
    for (const auto& name : c.before) ASSERT_TRUE(places.take(name));
    places.advance(c.wait);
    EXPECT_EQ(places.take("newcomer"), c.newcomer_gets_in);
    EXPECT_EQ(places.gave_way(), c.gave_way);
    EXPECT_LE(places.in_use(), c.cap);
  }
}

// A group (the queries of one domain) holds at most a quarter of the
// places, whatever the rest hold and however long its queries wait; its
// newcomers are dropped without anyone giving way, and a place it gives
// back is its own again.
TEST(InFlightLimit, OneGroupHoldsAtMostAQuarterOfThePlaces) {
  Places places(8);
  EXPECT_TRUE(places.take("1.slow.test"));
  EXPECT_TRUE(places.take("2.slow.test"));
  EXPECT_FALSE(places.take("3.slow.test"));
  for (const char* other : {"a", "b", "c", "d", "e", "f"}) EXPECT_TRUE(places.take(other));
  places.advance(10s);
  EXPECT_FALSE(places.take("4.slow.test")) << "a group past its share took a place from another";
  EXPECT_TRUE(places.take("g")) << "another group's newcomer was dropped";
  EXPECT_EQ(places.gave_way(), std::vector<std::string>{"c"}) << "not the oldest of the half that gives way";
  places.finish("1.slow.test");
  EXPECT_TRUE(places.take("5.slow.test"));
  EXPECT_EQ(places.in_use(), 8u);
}

// Slow queries keep coming: the half that gives way turns over, the other
// half keeps its places however long its queries wait, and a place freed
// in that half goes to the next newcomer, who then keeps it too.
TEST(InFlightLimit, UnderAFloodOfSlowQueriesTheFirstHalfKeepsItsPlaces) {
  Places places(4);
  for (const char* name : {"a", "b", "c", "d"}) ASSERT_TRUE(places.take(name));
  for (int round = 0; round < 5; ++round) {
    places.advance(InFlightLimit::JOSTLE_AFTER);
    const std::string n1 = "new" + std::to_string(round) + "x", n2 = "new" + std::to_string(round) + "y";
    EXPECT_TRUE(places.take(n1));
    EXPECT_TRUE(places.take(n2));
    EXPECT_FALSE(places.take("one too many")) << "a query younger than a round trip gave way";
    // The tasks of those that gave way end on a later turn.
    for (const auto& name : places.gave_way()) places.finish(name);
  }
  EXPECT_EQ(places.in_use(), 4u);
  places.finish("a");
  places.advance(10s);
  ASSERT_TRUE(places.take("after a"));
  places.advance(10s);
  EXPECT_TRUE(places.take("newest"));
  EXPECT_EQ(places.gave_way(), std::vector<std::string>{"new4x"}) << "b and 'after a' run to completion";
}

}  // namespace
