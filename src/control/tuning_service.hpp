#pragma once
// The app's side of the tuning service: what the service reports (its state file, whether its
// unit is enabled, the tuning it keeps) and the startup switch, which saves the confirmed state
// of GPU 0 through the helper and enables or disables the unit.
#include <cstdint>
#include <optional>
#include <string>

#include "host/common.hpp"

namespace rig {

inline constexpr const char* kTuningUnit = "quorvanel-rig-tuning.service";
inline constexpr const char* kConfirmFirst = "Confirm or revert the waiting clock change first.";
inline constexpr const char* kCurveNeedsService =
    "Curve mode needs the tuning service. Turn on \u201cApply at startup\u201d first.";

// The record for the page; never fails: whatever could not be read is null and said in `error`.
// Keys: enabled, running, applied, appliedAt, heldBack, heldBackReason, reapplied, lastReapplied,
// curve, saved, adminAvailable, error. A fan mode ("fan" of applied and saved) is "auto",
// {"targetPct"} or {"curve": {points, hysteresisC, spinDownS, autoBelowC}}; `curve` is null unless
// the service runs a curve, else {tempC, targetPct, automatic, at}.
Json tuning_service();

// Turns applying at startup on (the confirmed values saved by the helper, then the unit enabled)
// or off (the unit disabled). On success, the record read again.
Result<Json> set_apply_at_startup(bool enabled);

// Makes `curve` (the page's JSON: points of {tempC, pct}; hysteresisC, spinDownS and autoBelowC
// optional, with their defaults) the saved fan mode, which the running service takes at once.
// Needs the tuning service enabled with a saved tuning. On success, the record read again.
Result<Json> set_fan_curve(const Json& curve);

// When the saved fan mode is a curve: ends it by saving auto (no `pct`) or the fixed target,
// which the helper also writes to the fans, in one privileged call. Nothing when no curve is
// saved (the caller writes the fan its usual way).
std::optional<Status> end_saved_curve(std::optional<std::uint32_t> pct);

}  // namespace rig
