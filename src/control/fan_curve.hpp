#pragma once
// A fan curve (temperature to fan speed) and the state that runs it: linear between points,
// flat beyond the ends, automatic control below a temperature, hysteresis and a spin-down delay
// on the way down, and the fan's own range. Self-contained (the C++ standard library only): the
// root helper compiles this file for its service and its save-fan operation, the app uses it to
// check a curve before it asks the helper.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rig::fan_curve {

inline constexpr int kMinPoints = 2, kMaxPoints = 8;
inline constexpr int kTempMax = 110;
inline constexpr int kHysteresisMax = 20, kHysteresisDefault = 3;
inline constexpr int kSpinDownMax = 600, kSpinDownDefault = 5;

struct Point {
  int temp_c = 0;
  int pct = 0;
  bool operator==(const Point&) const = default;
};

struct Curve {
  std::vector<Point> points;
  int hysteresis_c = kHysteresisDefault;
  int spin_down_s = kSpinDownDefault;
  int auto_below_c = 0;
  bool operator==(const Curve&) const = default;
};

// Why the curve cannot run, or nothing when it can: 2 to 8 points, temperatures whole degrees
// 0 to 110 strictly ascending, speeds 0 to 100 %, hysteresis 0 to 20, spin-down 0 to 600 s,
// automatic-below 0 to 110.
std::optional<std::string> check(const Curve& curve);

// "40:30,60:50" both ways. Parsing is strict (plain decimal digits, no blanks or signs) and
// checks only the form; check() the curve for the ranges.
std::string points_text(const std::vector<Point>& points);
std::optional<std::vector<Point>> parse_points(std::string_view text);

// The speed the curve calls for at a temperature: linear between points (to the nearest whole
// percent), flat beyond the ends. The curve must have passed check().
int speed_at(const Curve& curve, int temp_c);

// What the fans are told: the driver's automatic control, or a manual speed.
struct Target {
  std::optional<int> pct;  // nothing: automatic
  bool automatic() const { return !pct.has_value(); }
  bool operator==(const Target&) const = default;
};

// The fan's accepted manual range, inclusive.
struct Range {
  int min = 0;
  int max = 100;
};

// Without hysteresis or delay: automatic under auto_below_c, else the curve's speed clamped into
// the range.
Target called_for(const Curve& curve, int temp_c, Range range);

// Runs one curve over successive temperature readings. Going up (and leaving automatic) is
// immediate; going down (automatic counts as the lowest target) waits until the temperature has
// fallen hysteresis_c below the one at which the current target was set, and then until a lower
// target has been called for without a break for spin_down_s.
class Runner {
 public:
  explicit Runner(Curve curve) : curve_(std::move(curve)) {}

  // The target to hold after a reading at `now_ms` (a monotonic clock in milliseconds).
  Target step(int temp_c, std::int64_t now_ms, Range range);

  // Forget the current target: the next reading sets its target at once.
  void restart() { current_.reset(); }

  const Curve& curve() const { return curve_; }

 private:
  Curve curve_;
  std::optional<Target> current_;
  int set_at_c_ = 0;                       // the temperature at which current_ was set
  std::optional<std::int64_t> lower_since_;  // since when a lower target is called for
};

}  // namespace rig::fan_curve
