/*
 * Checks that the command router matches names exactly and decodes arguments strictly before any
 * handler runs. Each case sends a command name and parsed JSON arguments to route with a
 * LiveState, then reads three results: whether the name was recognised at all (an empty optional),
 * the reply's ok flag and body text, and what the handler left in the LiveState atomics. One
 * LiveState serves every row of a table, so a rejected row must leave the value set by an earlier
 * row in place.
 */
#include <gtest/gtest.h>

#include "lib/router.hpp"
#include "rig_test.hpp"

namespace rig {
namespace {

// Expects the name to be recognised; if it is not, the failure is recorded and a default Reply is
// returned, so the test goes on rather than throwing from value().
Reply call(const std::string& command, const std::string& args_json, LiveState& live) {
  auto reply = route(command, Json::parse(args_json), live);
  EXPECT_TRUE(reply.has_value()) << command;
  return reply.value_or(Reply{});
}

TEST(Router, UnknownNamesAreNotRecognised) {
  LiveState live;
  // A wrong case, a trailing space, the empty string and a name missing from the table all give no
  // reply at all, not a failing reply.
  for (const char* name : {"GPU_SNAPSHOT", "gpu_snapshot ", "", "set_live"}) {
    EXPECT_FALSE(route(name, Json::object(), live).has_value()) << name;
  }
  // Pins the table at 28 commands, so adding or removing a command means updating this count.
  EXPECT_EQ(command_names().size(), 28u);
}

TEST(Router, LiveIntervalBoundsAndDecoding) {
  LiveState live;
  // interval_after is read from the shared LiveState after each row, so every rejected row expects
  // 5000, the value the second row left behind.
  struct Case {
    const char* args;
    bool ok;
    const char* message_part;
    std::uint64_t interval_after;
  };
  const Case cases[] = {
      {R"({"milliseconds":500})", true, "", 500},
      {R"({"milliseconds":5000})", true, "", 5000},
      {R"({"milliseconds":499})", false, "The live interval must be between 500 and 5000 milliseconds.", 5000},
      {R"({"milliseconds":5001})", false, "The live interval must be between 500 and 5000 milliseconds.", 5000},
      {R"({"milliseconds":0})", false, "The live interval must be between 500 and 5000 milliseconds.", 5000},
      {R"({"milliseconds":1.0})", false, "`milliseconds`", 5000},
      {R"({"milliseconds":1e3})", false, "`milliseconds`", 5000},
      {R"({"milliseconds":-1})", false, "`milliseconds`", 5000},
      {R"({"milliseconds":"1000"})", false, "`set_live_interval`", 5000},
      {R"({})", false, "`milliseconds`", 5000},
  };
  for (const auto& c : cases) {
    Reply r = call("set_live_interval", c.args, live);
    EXPECT_EQ(r.ok, c.ok) << c.args;
    // A successful setter replies with the JSON literal null as its body.
    if (c.ok) EXPECT_EQ(r.body, "null");
    else EXPECT_NE(r.body.find(c.message_part), std::string::npos) << c.args << " -> " << r.body;
    EXPECT_EQ(live.interval_ms.load(), c.interval_after) << c.args;
  }
}

TEST(Router, BooleansAreStrictAndPausedNeverFailsOnceDecoded) {
  LiveState live;
  // Neither the number 1 nor the string "true" counts as a boolean, and a rejected call leaves
  // paused false.
  EXPECT_FALSE(call("set_live_paused", R"({"paused":1})", live).ok);
  EXPECT_FALSE(call("set_live_paused", R"({"paused":"true"})", live).ok);
  EXPECT_FALSE(live.paused.load());
  // An extra key that the command does not declare is ignored, not rejected.
  Reply r = call("set_live_paused", R"({"paused":true,"force":1})", live);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "null");
  EXPECT_TRUE(live.paused.load());
}

TEST(Router, IntegerArgumentsRejectFractionsRangeAndSign) {
  LiveState live;
  struct Case {
    const char* command;
    const char* args;
    const char* key;
  };
  // The decoder names the first bad argument in table order; the handler never runs.
  const Case cases[] = {
      {"set_clock_offsets", R"({"core":2147483648,"memory":0})", "`core`"},
      {"set_clock_offsets", R"({"core":10.5,"memory":0})", "`core`"},
      {"set_clock_offsets", R"({"core":-2147483649,"memory":0})", "`core`"},
      {"set_clock_offsets", R"({"core":0,"memory":true})", "`memory`"},
      {"set_clock_offsets", R"({"memory":"x"})", "`core`"},
      {"set_clock_lock", R"({"minMhz":-1,"maxMhz":2000})", "`minMhz`"},
      {"set_clock_lock", R"({"minMhz":4294967296,"maxMhz":2000})", "`minMhz`"},
      {"set_fan_control", R"({"enabled":true,"pct":-5})", "`pct`"},
      {"set_fan_control", R"({"enabled":true,"pct":50.5})", "`pct`"},
      {"set_power_limit", R"({"limit":"250"})", "`limit`"},
      {"open_url", R"({"url":5})", "`url`"},
      {"save_gaming_profile", R"({"profile":[]})", "`profile`"},
  };
  // The core bounds of 2147483648 and -2147483649 lie one past each end of the signed 32-bit
  // range, and minMhz rejects -1 and 4294967296. Every failing body must name both the argument
  // and the command in backticks.
  for (const auto& c : cases) {
    Reply r = call(c.command, c.args, live);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args;
    EXPECT_NE(r.body.find(c.key), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(std::string("`") + c.command + "`"), std::string::npos) << r.body;
  }
}

}  // namespace
}  // namespace rig
