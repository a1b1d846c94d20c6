/*
 * Validates fan curves, converts their points to and from text, interpolates a speed and turns
 * successive readings into fan targets. Runner::step keeps current_, set_at_c_ and lower_since_
 * between calls. A rise applies at once; a fall must first clear the hysteresis and then last for
 * the spin-down delay.
 */
#include "control/fan_curve.hpp"

#include <algorithm>

namespace rig::fan_curve {

namespace {

// Automatic is below every manual speed.
bool lower(const Target& a, const Target& b) {
  if (a.automatic()) return !b.automatic();
  return !b.automatic() && *a.pct < *b.pct;
}

std::optional<int> digits(std::string_view text) {
  // Three digits at most keeps n at or below 999. A leading zero is refused except in "0" itself,
  // so "05" fails.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::optional<std::string> check(const Curve& c) {
  int n = static_cast<int>(c.points.size());
  if (n < kMinPoints || n > kMaxPoints) {
    return "A fan curve needs " + std::to_string(kMinPoints) + " to " + std::to_string(kMaxPoints) + " points.";
  }
  for (int i = 0; i < n; ++i) {
    const Point& p = c.points[static_cast<std::size_t>(i)];
    // Comparing each point with the one before rejects both a repeated and a falling temperature.
    if (p.temp_c < 0 || p.temp_c > kTempMax || (i > 0 && p.temp_c <= c.points[static_cast<std::size_t>(i - 1)].temp_c)) {
      return "Curve temperatures must be whole degrees from 0 to " + std::to_string(kTempMax) +
             " °C, each above the one before.";
    }
    if (p.pct < 0 || p.pct > 100) return std::string("Curve speeds must be whole percentages from 0 to 100.");
  }
  if (c.hysteresis_c < 0 || c.hysteresis_c > kHysteresisMax) {
    return "The hysteresis must be from 0 to " + std::to_string(kHysteresisMax) + " °C.";
  }
  if (c.spin_down_s < 0 || c.spin_down_s > kSpinDownMax) {
    return "The spin-down delay must be from 0 to " + std::to_string(kSpinDownMax) + " s.";
  }
  if (c.auto_below_c < 0 || c.auto_below_c > kTempMax) {
    return "The automatic-below temperature must be from 0 to " + std::to_string(kTempMax) + " °C.";
  }
  return std::nullopt;
}

std::string points_text(const std::vector<Point>& points) {
  std::string out;
  for (const auto& p : points) {
    if (!out.empty()) out += ',';
    out += std::to_string(p.temp_c) + ':' + std::to_string(p.pct);
  }
  return out;
}

std::optional<std::vector<Point>> parse_points(std::string_view text) {
  std::vector<Point> points;
  while (true) {
    auto comma = text.find(',');
    // Empty text, or a trailing comma, yields an item without a colon, so both fail.
    std::string_view item = text.substr(0, comma);
    auto colon = item.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto t = digits(item.substr(0, colon));
    auto p = digits(item.substr(colon + 1));
    if (!t || !p || points.size() >= static_cast<std::size_t>(kMaxPoints)) return std::nullopt;
    points.push_back({*t, *p});
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return points;
}

int speed_at(const Curve& c, int t) {
  const auto& pts = c.points;
  if (t <= pts.front().temp_c) return pts.front().pct;
  if (t >= pts.back().temp_c) return pts.back().pct;
  // The checks above leave front().temp_c < t < back().temp_c, so the loop stops within bounds.
  std::size_t i = 1;
  while (pts[i].temp_c < t) ++i;
  const Point& a = pts[i - 1];
  const Point& b = pts[i];
  // Rounded to the nearest whole percent, halves away from the lower point's speed.
  int num = (b.pct - a.pct) * (t - a.temp_c);
  int den = b.temp_c - a.temp_c;
  // Example: from 40:30 to 60:55 at 50 gives num 250 and den 20, so step is (500+20)/40 = 13 from
  // 12.5 and the speed is 43. Falling from 40:60 to 60:35 gives a step of -13 and a speed of 47.
  int step = num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
  return a.pct + step;
}

Target called_for(const Curve& c, int t, Range range) {
  if (t < c.auto_below_c) return Target{};
  // The max keeps clamp's lower bound from exceeding its upper one; a range whose min is above its
  // max yields min.
  return Target{std::clamp(speed_at(c, t), range.min, std::max(range.min, range.max))};
}

Target Runner::step(int t, std::int64_t now_ms, Range range) {
  Target wanted = called_for(curve_, t, range);
  // On the first reading or a rise, take the target now, remember this temperature and cancel any
  // running spin-down.
  if (!current_ || lower(*current_, wanted)) {
    current_ = wanted;
    set_at_c_ = t;
    lower_since_.reset();
    return *current_;
  }
  // Set at 70 °C with hysteresis 3, the target holds until a reading of 67 or below. Any break in
  // the fall restarts the delay.
  if (!lower(wanted, *current_) || t > set_at_c_ - curve_.hysteresis_c) {
    lower_since_.reset();
    return *current_;
  }
  if (!lower_since_) lower_since_ = now_ms;
  // With spin_down_s 5, the lower target takes over 5000 ms after the first qualifying reading,
  // and this temperature becomes the new baseline.
  if (now_ms - *lower_since_ >= static_cast<std::int64_t>(curve_.spin_down_s) * 1000) {
    current_ = wanted;
    set_at_c_ = t;
    lower_since_.reset();
  }
  return *current_;
}

}  // namespace rig::fan_curve
