/*
 * Answers every GPU control read and write with one failure message and runs no driver tool, so
 * callers take their error path. The status serializes as an empty JSON object.
 */
#include "control/control.hpp"

namespace rig {

// The shared failure that every write returning Status gives.
static Status pending() { return fail("GPU control is not available in this build yet."); }

Result<GpuControlStatus> gpu_control() { return fail("GPU control is not available in this build yet."); }
Status set_power_limit(double) { return pending(); }
Status set_persistence(bool) { return pending(); }
Status set_fan_control(bool, std::optional<std::uint32_t>) { return pending(); }
Status set_clock_offsets(std::int32_t, std::int32_t) { return pending(); }
Status set_clock_lock(std::uint32_t, std::uint32_t) { return pending(); }
Status clear_clock_lock() { return pending(); }
Status reset_gpu_tuning() { return pending(); }
Json to_json(const GpuControlStatus&) { return Json::object(); }

}  // namespace rig
