#pragma once
// The live telemetry loop: a thread that samples the GPU on a timer and emits `gpu-live`.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/common.hpp"
#include "telemetry/gpu.hpp"

namespace rig {

// Shared between the commands (main thread) and the live thread; each field stands alone.
struct LiveState {
  std::atomic<std::uint64_t> interval_ms{1000};
  std::atomic<bool> paused{false};
};

inline constexpr std::uint64_t kMinLiveIntervalMs = 500;
inline constexpr std::uint64_t kMaxLiveIntervalMs = 5000;

Status set_live_interval(LiveState& state, std::uint64_t milliseconds);
void set_live_paused(LiveState& state, bool paused);

// One sample after another, keeping the tick counter and the cached process list.
class LiveSampler {
 public:
  // Refreshes the process list when due, takes a snapshot and returns the payload, whose
  // last key `asleep` is false. While the GPU must be left asleep (gpu_power::leave_asleep)
  // it reads nothing and returns `asleep` true with no figures, no processes and no error;
  // the tick counter then stands still.
  Json sample();
  std::uint64_t ticks() const { return tick_; }

 private:
  std::uint64_t tick_ = 0;
  std::vector<GpuProcess> processes_;
};

// Runs for the life of the process; `emit` receives each payload's JSON text.
[[noreturn]] void run_live_loop(LiveState& state, const std::function<void(const std::string&)>& emit);

}  // namespace rig
