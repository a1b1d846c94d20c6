#pragma once
// The app's side of the tuning service: what the service reports (its state file, whether its
// unit is enabled, the tuning it keeps) and the startup switch, which saves the confirmed state
// of GPU 0 through the helper and enables or disables the unit.
#include <string>

#include "host/common.hpp"

namespace rig {

inline constexpr const char* kTuningUnit = "quorvanel-rig-tuning.service";
inline constexpr const char* kConfirmFirst = "Confirm or revert the waiting clock change first.";

// The record for the page; never fails: whatever could not be read is null and said in `error`.
// Keys: enabled, running, applied, appliedAt, heldBack, heldBackReason, reapplied, lastReapplied,
// saved, adminAvailable, error.
Json tuning_service();

// Turns applying at startup on (the confirmed values saved by the helper, then the unit enabled)
// or off (the unit disabled). On success, the record read again.
Result<Json> set_apply_at_startup(bool enabled);

}  // namespace rig
