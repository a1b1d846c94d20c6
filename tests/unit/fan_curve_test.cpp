// The fan curve: what it calls for at a temperature, and how the runner moves between targets
// over a sequence of readings (hysteresis, spin-down delay, automatic below, the fan's range).
#include "control/fan_curve.hpp"

#include <gtest/gtest.h>

namespace rig::fan_curve {
namespace {

// A default Target holds no percentage, which reads as automatic.
constexpr Target kAuto{};
Target pct(int p) { return Target{p}; }

std::string shown(const Target& t) { return t.automatic() ? "auto" : std::to_string(*t.pct) + "%"; }

// Argument order follows Curve's fields: hysteresis °C, spin-down s, automatic-below °C.
Curve curve(std::vector<Point> points, int hysteresis, int spin_down, int auto_below) {
  return Curve{std::move(points), hysteresis, spin_down, auto_below};
}

// 40 °C 30 %, 60 °C 50 %, 80 °C 85 %: slopes of 1 %/°C and 1.75 %/°C.
const std::vector<Point> kPoints = {{40, 30}, {60, 50}, {80, 85}};

// Each Runner keeps its held target and timers across readings, so every case's readings run in
// order on one runner.
TEST(FanCurve, RunsTheCurveOverReadings) {
  struct Reading {
    int temp_c;
    std::int64_t at_ms;
    Target expect;
  };
  struct Case {
    const char* name;
    Curve curve;
    // The fan's lowest and highest percent: in the clamping case 45 °C calls 25, raised to 30, and
    // 85 °C calls 91.67, cut to 90.
    Range range;
    std::vector<Reading> readings;
  };
  // In the hysteresis case 65 °C calls 58.75, written as 59; 62 °C is 3 below 65 so 54 is written;
  // 61 and 60 hold 54 as they are not 3 below 62, and 59 drops to 49.
  const std::vector<Case> cases = {
      {"linear between points, rounded to the nearest percent; flat beyond the ends",
       curve(kPoints, 0, 0, 0), {0, 100},
       {{50, 0, pct(40)}, {61, 0, pct(52)} /* 51.75 */, {62, 0, pct(54)} /* 53.5 rounds up */,
        {80, 0, pct(85)}, {110, 0, pct(85)}, {20, 0, pct(30)}, {0, 0, pct(30)}}},
      {"up is immediate; down waits until the temperature fell the hysteresis below where it was set",
       curve(kPoints, 3, 0, 0), {0, 100},
       {{60, 0, pct(50)}, {65, 1000, pct(59)}, {63, 2000, pct(59)}, {62, 3000, pct(54)}, {61, 4000, pct(54)},
        {60, 5000, pct(54)}, {59, 6000, pct(49)}, {70, 7000, pct(68)}}},
      {"a lower target is written only once it has been called for the whole spin-down delay",
       curve(kPoints, 0, 5, 0), {0, 100},
       {{70, 0, pct(68)}, {60, 1000, pct(68)}, {60, 5999, pct(68)}, {55, 6000, pct(45)}}},
      {"a break in the lower call starts the spin-down delay again",
       curve(kPoints, 0, 5, 0), {0, 100},
       {{70, 0, pct(68)}, {60, 1000, pct(68)}, {70, 3000, pct(68)}, {60, 4000, pct(68)}, {60, 8000, pct(68)},
        {60, 9000, pct(50)}}},
      {"a rise during the spin-down delay is written at once",
       curve(kPoints, 0, 5, 0), {0, 100},
       {{60, 0, pct(50)}, {50, 1000, pct(50)}, {75, 2000, pct(76)}}},
      {"speeds are clamped into the fan's range",
       curve({{30, 0}, {90, 100}}, 0, 0, 0), {30, 90},
       {{30, 0, pct(30)}, {45, 0, pct(30)}, {60, 0, pct(50)}, {90, 0, pct(90)}, {85, 0, pct(90)}, {80, 0, pct(83)}}},
      {"automatic below autoBelowC; leaving it is immediate",
       curve(kPoints, 3, 5, 40), {30, 100},
       {{35, 0, kAuto}, {40, 1000, pct(30)}, {39, 2000, pct(30)}, {37, 3000, pct(30)}, {36, 7999, pct(30)},
        {38, 8000, pct(30)}, {37, 9000, pct(30)}, {36, 14000, kAuto}, {41, 15000, pct(31)}}},
      {"autoBelowC 0: never automatic", curve(kPoints, 0, 0, 0), {30, 100}, {{0, 0, pct(30)}}},
  };
  // In the automatic-below case 37 °C is 3 below 40 and starts the 5 s delay; 38 at 8000 ms breaks
  // it, 37 at 9000 ms starts it again, and 36 at 14000 ms completes it, so automatic is written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case's curve must first pass check, so the runner is only tested on valid curves.
    ASSERT_EQ(check(c.curve), std::nullopt);
    Runner runner(c.curve);
    for (const auto& r : c.readings) {
      Target got = runner.step(r.temp_c, r.at_ms, c.range);
      EXPECT_EQ(got, r.expect) << r.temp_c << " °C at " << r.at_ms << " ms: " << shown(got) << ", expected "
                               << shown(r.expect);
    }
  }
}

// Without restart, 45 °C is held at 68 by the spin-down delay; after it, its call of 35 is written
// at once.
TEST(FanCurve, RestartSetsTheNextTargetAtOnce) {
  Runner runner(curve(kPoints, 3, 5, 40));
  EXPECT_EQ(runner.step(70, 0, {0, 100}), pct(68));
  EXPECT_EQ(runner.step(45, 1000, {0, 100}), pct(68));
  runner.restart();
  EXPECT_EQ(runner.step(45, 1000, {0, 100}), pct(35));
}

// The second good curve sits on every bound at once: 0 and 110 °C, 0 and 100 %, hysteresis 20,
// spin-down 600, automatic-below 110.
TEST(FanCurve, ChecksEveryBound) {
  const Curve good = curve(kPoints, 3, 5, 40);
  EXPECT_EQ(check(good), std::nullopt);
  EXPECT_EQ(check(curve({{0, 0}, {110, 100}}, 20, 600, 110)), std::nullopt);  // every upper and lower end
  struct Case {
    Curve curve;
    const char* message;
  };
  const std::vector<Case> cases = {
      {curve({{40, 30}}, 3, 5, 40), "A fan curve needs 2 to 8 points."},
      {curve({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}}, 3, 5, 1),
       "A fan curve needs 2 to 8 points."},
      {curve({{40, 30}, {40, 50}}, 3, 5, 40), "Curve temperatures must be whole degrees from 0 to 110 °C, each above the one before."},
      {curve({{60, 30}, {40, 50}}, 3, 5, 40), "Curve temperatures must be whole degrees from 0 to 110 °C, each above the one before."},
      {curve({{-1, 30}, {40, 50}}, 3, 5, 0), "Curve temperatures must be whole degrees from 0 to 110 °C, each above the one before."},
      {curve({{40, 30}, {111, 50}}, 3, 5, 40), "Curve temperatures must be whole degrees from 0 to 110 °C, each above the one before."},
      {curve({{40, 30}, {60, 101}}, 3, 5, 40), "Curve speeds must be whole percentages from 0 to 100."},
      {curve({{40, -1}, {60, 50}}, 3, 5, 40), "Curve speeds must be whole percentages from 0 to 100."},
      {curve(kPoints, 21, 5, 40), "The hysteresis must be from 0 to 20 °C."},
      {curve(kPoints, -1, 5, 40), "The hysteresis must be from 0 to 20 °C."},
      {curve(kPoints, 3, 601, 40), "The spin-down delay must be from 0 to 600 s."},
      {curve(kPoints, 3, 5, 111), "The automatic-below temperature must be from 0 to 110 °C."},
  };
  // The points text labels each failing case.
  for (const auto& c : cases) EXPECT_EQ(check(c.curve), std::optional<std::string>(c.message)) << points_text(c.curve.points);
}

// Parsing accepts only the exact form points_text writes: no blanks, signs, leading zeros, empty
// or extra fields, temperatures past range, or more than eight points.
TEST(FanCurve, PointsTextRoundTripsAndParsingIsStrict) {
  EXPECT_EQ(points_text(kPoints), "40:30,60:50,80:85");
  EXPECT_EQ(parse_points("40:30,60:50,80:85"), std::optional(kPoints));
  for (const char* bad : {"", "40:30,", ",40:30", "40:30,,60:50", "40-30", "40:", ":30", " 40:30", "40:+30", "040:30",
                          "40:30:1", "1000:30", "1:1,2:2,3:3,4:4,5:5,6:6,7:7,8:8,9:9"}) {
    EXPECT_EQ(parse_points(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace rig::fan_curve
