#include "lib/live.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/process.hpp"
#include "telemetry/gpu_power.hpp"
#include "telemetry/nvml.hpp"

namespace rig {

Status set_live_interval(LiveState& state, std::uint64_t milliseconds) {
  if (milliseconds < kMinLiveIntervalMs || milliseconds > kMaxLiveIntervalMs) {
    return fail("The live interval must be between 500 and 5000 milliseconds.");
  }
  state.interval_ms.store(milliseconds);
  return {};
}

void set_live_paused(LiveState& state, bool paused) { state.paused.store(paused); }

Json LiveSampler::sample() {
  // A GPU that sleeps when idle is read only while another process uses it: the reading
  // itself would wake it or keep it awake. Such a sample carries no figures and no error.
  if (gpu_power::leave_asleep()) {
    processes_.clear();
    Json payload;
    payload["gpu"] = nullptr;
    payload["processes"] = Json::array();
    payload["error"] = nullptr;
    payload["sampledAt"] = host::unix_now();
    payload["asleep"] = true;
    return payload;
  }
  // Both readings share one NVML initialisation (shut down again after them where the GPU
  // sleeps when idle).
  nvml::Session session;
  if (tick_ % 5 == 0 || processes_.empty()) {
    auto fresh = gpu_processes();
    processes_ = fresh ? std::move(*fresh) : std::vector<GpuProcess>{};
  }
  auto snapshot = gpu_snapshot();
  Json payload;
  payload["gpu"] = snapshot ? to_json(*snapshot) : Json(nullptr);
  Json list = Json::array();
  for (const auto& p : processes_) list.push_back(to_json(p));
  payload["processes"] = std::move(list);
  payload["error"] = snapshot ? Json(nullptr) : Json(snapshot.error());
  payload["sampledAt"] = host::unix_now();
  payload["asleep"] = false;
  ++tick_;
  return payload;
}

void run_live_loop(LiveState& state, const std::function<void(const std::string&)>& emit) {
  LiveSampler sampler;
  while (true) {
    std::uint64_t interval =
        std::clamp(state.interval_ms.load(), kMinLiveIntervalMs, kMaxLiveIntervalMs);
    if (!state.paused.load()) {
      emit(sampler.sample().dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(interval));
  }
}

}  // namespace rig
