// Curve mode through the router: set_fan_curve checks the curve and needs the tuning service,
// then saves it through the fake helper; set_fan_control ends a saved curve in one helper call;
// the tuning_service record shows a saved curve and the one the service runs.
#include <string>

#include "control/tuning_service.hpp"
#include "control_fixture.hpp"
#include "lib/router.hpp"

namespace rig {
namespace {

// Saved tuning file up to the fan field; saved_fan appends the fan value and the closing brace to
// make whole JSON.
constexpr const char* kSavedHead =
    R"({"version":1,"gpu":{"pciBusId":"00000000:01:00.0","pciDeviceId":"0x278310DE",)"
    R"("pciSubsystemId":"0x16F21043","uuid":"GPU-5f1c"},"driverVersion":"570.153.02",)"
    R"("confirmedAt":1767000000,"powerLimitW":220,"persistence":true,"coreOffsetMhz":0,)"
    R"("memoryOffsetMhz":0,"clockLock":null,)";
// A curve that sets all three optional settings, so the helper call shows them as given.
constexpr const char* kCurve =
    R"({"points":[{"tempC":40,"pct":30},{"tempC":55,"pct":45},{"tempC":85,"pct":100}],)"
    R"("hysteresisC":3,"spinDownS":5,"autoBelowC":40})";

class FanCurveCommands : public ControlTest {
 protected:
  // Points the state and saved-tuning paths into the test home so commands read the files written
  // there, and installs the helper whose calls are recorded.
  FanCurveCommands() {
    host::seams().tuning_state_path = (home.path() / "run/state.json").string();
    host::seams().tuning_saved_path = (home.path() / "etc/tuning.json").string();
    install_helper();
  }
  // A command the router does not take fails the test and yields an empty Reply, so the test can
  // go on.
  Reply call(const std::string& command, const std::string& args) {
    auto reply = route(command, Json::parse(args), live);
    EXPECT_TRUE(reply) << command;
    return reply.value_or(Reply{});
  }
  void saved_fan(const std::string& fan) { home.write("etc/tuning.json", std::string(kSavedHead) + "\"fan\":" + fan + "}\n"); }
  // The service counts as enabled while this marker file exists; removing it turns the service
  // off.
  void service_on() { fakes.write("service.enabled", ""); }

  // Passed to every route call, so state kept between calls in one test carries over.
  LiveState live;
};

TEST_F(FanCurveCommands, SavesACheckedCurveThroughTheHelperAndAnswersTheRecord) {
  service_on();
  saved_fan("\"auto\"");
  auto reply = call("set_fan_curve", std::string(R"({"curve":)") + kCurve + "}");
  ASSERT_TRUE(reply.ok) << reply.body;
  // The helper gets the points as temp:pct pairs joined by commas, then hysteresis, spin-down and
  // automatic-below, in that order.
  EXPECT_EQ(helper_calls(), (Calls{{"save-fan", "curve", "40:30,55:45,85:100", "3", "5", "40"}}));
  EXPECT_EQ(Json::parse(reply.body)["enabled"], true);  // the record read again

  // The three settings are optional: 3 °C, 5 s, and the first point's temperature.
  fakes.clear_calls("helper");
  ASSERT_TRUE(call("set_fan_curve", R"({"curve":{"points":[{"tempC":35,"pct":20},{"tempC":90,"pct":100}]}})").ok);
  EXPECT_EQ(helper_calls(), (Calls{{"save-fan", "curve", "35:20,90:100", "3", "5", "35"}}));
}

TEST_F(FanCurveCommands, RefusesABadCurveAndCurveModeWithoutTheService) {
  service_on();
  saved_fan("\"auto\"");
  struct Case {
    const char* curve;
    const char* message;
  };
  // Messages are matched as prefixes, so the two wrong-type cases need only the start of the text;
  // 99999999999, beyond the int range, still gets the range message.
  const std::vector<Case> cases = {
      {R"({"points":[{"tempC":40,"pct":30}]})", "A fan curve needs 2 to 8 points."},
      {R"({"points":[{"tempC":60,"pct":30},{"tempC":50,"pct":40}]})",
       "Curve temperatures must be whole degrees from 0 to 110 °C, each above the one before."},
      {R"({"points":[{"tempC":40,"pct":30},{"tempC":50,"pct":140}]})", "Curve speeds must be whole percentages from 0 to 100."},
      {R"({"points":[{"tempC":40,"pct":30},{"tempC":50,"pct":40}],"spinDownS":601})",
       "The spin-down delay must be from 0 to 600 s."},
      {R"({"points":[{"tempC":40,"pct":30},{"tempC":50,"pct":40}],"hysteresisC":99999999999})",
       "The hysteresis must be from 0 to 20 °C."},
      {R"({"points":[{"tempC":40.5,"pct":30},{"tempC":50,"pct":40}]})", "A fan curve is {"},
      {R"({"points":"40:30,50:40"})", "A fan curve is {"},
  };
  for (const auto& c : cases) {
    auto reply = call("set_fan_curve", std::string(R"({"curve":)") + c.curve + "}");
    EXPECT_FALSE(reply.ok) << c.curve;
    EXPECT_EQ(reply.body.rfind(c.message, 0), 0u) << reply.body;
  }
  EXPECT_TRUE(helper_calls().empty());

  // The service off, or on with nothing saved: the contract's message, nothing run.
  std::filesystem::remove(fakes.dir() / "service.enabled");
  auto off = call("set_fan_curve", std::string(R"({"curve":)") + kCurve + "}");
  EXPECT_EQ(off.body, "Curve mode needs the tuning service. Turn on \u201cApply at startup\u201d first.");
  service_on();
  std::filesystem::remove(home.path() / "etc/tuning.json");
  auto unsaved = call("set_fan_curve", std::string(R"({"curve":)") + kCurve + "}");
  EXPECT_EQ(unsaved.body, off.body);
  EXPECT_TRUE(helper_calls().empty());
}

// With a curve saved, setting or ending manual control is one save-fan call carrying the
// percentage or auto; a refused percentage is turned down before the helper, so the count stays at
// two.
TEST_F(FanCurveCommands, FanControlEndsASavedCurveInOneHelperCall) {
  saved_fan(std::string(R"({"curve":)") + kCurve + "}");
  ASSERT_TRUE(call("set_fan_control", R"({"enabled":true,"pct":60})").ok);
  ASSERT_TRUE(call("set_fan_control", R"({"enabled":false})").ok);
  EXPECT_EQ(helper_calls(), (Calls{{"save-fan", "60"}, {"save-fan", "auto"}}));
  // Still checked first.
  EXPECT_FALSE(call("set_fan_control", R"({"enabled":true,"pct":20})").ok);
  EXPECT_EQ(helper_calls().size(), 2u);

  // No curve saved: the usual fan write.
  saved_fan(R"({"targetPct":55})");
  fakes.clear_calls("helper");
  ASSERT_TRUE(call("set_fan_control", R"({"enabled":true,"pct":60})").ok);
  ASSERT_FALSE(helper_calls().empty());
  EXPECT_EQ(helper_calls()[0][0], "fan");
}

// The saved fan comes back as written, and the running curve is copied from the state file with
// its nulls; a null curve reads as null.
TEST_F(FanCurveCommands, TheRecordShowsTheSavedCurveAndTheRunningOne) {
  saved_fan(std::string(R"({"curve":)") + kCurve + "}");
  home.write("run/state.json",
             R"({"version":1,"running":true,"curve":{"tempC":62,"targetPct":57,"automatic":false,"at":1767000200}})");
  auto r = Json::parse(call("tuning_service", "{}").body);
  EXPECT_EQ(r["saved"]["fan"], Json::parse(std::string(R"({"curve":)") + kCurve + "}"));
  EXPECT_EQ(r["curve"], Json::parse(R"({"tempC":62,"targetPct":57,"automatic":false,"at":1767000200})"));

  // This state file has no version field and is still read.
  home.write("run/state.json", R"({"running":true,"curve":{"tempC":null,"targetPct":null,"automatic":true,"at":5}})");
  EXPECT_EQ(Json::parse(call("tuning_service", "{}").body)["curve"],
            Json::parse(R"({"tempC":null,"targetPct":null,"automatic":true,"at":5})"));
  home.write("run/state.json", R"({"running":true,"curve":null})");
  EXPECT_EQ(Json::parse(call("tuning_service", "{}").body)["curve"], nullptr);
}

}  // namespace
}  // namespace rig
