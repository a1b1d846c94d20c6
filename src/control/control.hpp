#pragma once
// GPU control: the status read and the validated writes.
#include <cstdint>
#include <optional>

#include "host/common.hpp"

namespace rig {

struct GpuControlStatus {};

Result<GpuControlStatus> gpu_control();
Status set_power_limit(double limit);
Status set_persistence(bool enabled);
Status set_fan_control(bool enabled, std::optional<std::uint32_t> pct);
Status set_clock_offsets(std::int32_t core, std::int32_t memory);
Status set_clock_lock(std::uint32_t min_mhz, std::uint32_t max_mhz);
Status clear_clock_lock();
Status reset_gpu_tuning();

Json to_json(const GpuControlStatus& status);

}  // namespace rig
