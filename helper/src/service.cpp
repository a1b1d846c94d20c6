// The tuning service: applies the saved tuning to GPU 0 at start (once NVML answers), after
// every resume and whenever the GPU wakes, checks on a timer that the driver still holds each
// value and applies again what it dropped. It sleeps in sigtimedwait between rounds, holds an
// NVML session only for the length of a round, and never opens one while a laptop GPU sleeps.
// Journal lines go to standard error; its state goes to RUN_DIR/state.json for the app.
#include "service.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "internal.hpp"
#include "telemetry/gpu_power.hpp"
#include "telemetry/nvml_control.hpp"
#include "telemetry/nvml_tuning.hpp"
#include "tuning.hpp"

namespace rig::helper {
namespace {

constexpr const char* kDriverChanged = "The driver changed since you confirmed these clocks";
// While the GPU sleeps, how often its sysfs state is looked at (no NVML, nothing that wakes it).
constexpr int kSleepPollMs = 5000;

std::int64_t now() { return std::max<std::int64_t>(0, static_cast<std::int64_t>(::time(nullptr))); }

void journal(const std::string& line) {
  std::string text = "quorvanel-rig-tuning: " + one_line(line) + "\n";
  ssize_t ignored = ::write(2, text.data(), text.size());
  (void)ignored;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

// What the driver held, read back after the last write of each value.
struct Held {
  std::optional<unsigned> power_mw;
  std::optional<bool> persistence;
  std::optional<int> core;
  std::optional<int> memory;
  std::optional<bool> fan_manual;
  std::optional<unsigned> fan_pct;
};

struct State {
  bool gpu_found = false;
  bool asleep = false;
  std::optional<TuningValues> applied;
  std::int64_t applied_at = 0;
  std::vector<std::string> held_back;
  unsigned long reapplied = 0;
  std::optional<std::pair<std::int64_t, std::vector<std::string>>> last_reapplied;
  std::string error;
};

std::string state_json(const State& s, bool running) {
  auto words = [](const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + json_string(list[i]);
    return out + "]";
  };
  std::string out = "{\"version\":1,\"updatedAt\":" + std::to_string(now()) + ",\"running\":" +
                    (running ? "true" : "false") + ",\"gpuFound\":" + (s.gpu_found ? "true" : "false") +
                    ",\"asleep\":" + (s.asleep ? "true" : "false") + ",\"applied\":";
  out += s.applied ? "{" + values_json(*s.applied, s.held_back) + "}" : std::string("null");
  out += ",\"appliedAt\":" + (s.applied ? std::to_string(s.applied_at) : std::string("null"));
  out += ",\"heldBack\":" + words(s.held_back);
  out += ",\"heldBackReason\":" + (s.held_back.empty() ? std::string("null") : json_string(kDriverChanged));
  out += ",\"reapplied\":" + std::to_string(s.reapplied);
  out += ",\"lastReapplied\":";
  out += s.last_reapplied ? "{\"at\":" + std::to_string(s.last_reapplied->first) + ",\"what\":" +
                                words(s.last_reapplied->second) + "}"
                          : std::string("null");
  out += ",\"error\":" + (s.error.empty() ? std::string("null") : json_string(s.error)) + "}\n";
  return out;
}

class Service {
 public:
  explicit Service(const Config& config) : config_(config) {}

  // One round; returns how long to wait before the next.
  int round(bool& full) {
    bool missing = false;
    std::string error;
    auto tuning = read_tuning(config_.etc_dir + "/tuning.json", config_.tool_owner, missing, error);
    if (!tuning) {
      report_error(error);
      state_.applied.reset();
      state_.held_back.clear();
      held_ = {};
      full = true;
      return config_.check_interval_ms;
    }
    std::string text = tuning_json(*tuning);
    if (text != saved_text_) {
      saved_text_ = text;
      full = true;
    }
    // A sleeping laptop GPU is left alone: no NVML at all until something else wakes it.
    if (gpu_power::leave_asleep()) {
      if (!state_.asleep) journal("GPU 0 is asleep; the tuning is applied when it wakes.");
      state_.asleep = true;
      full = true;
      return std::min(kSleepPollMs, config_.check_interval_ms);
    }
    state_.asleep = false;

    nvml_tuning::Session session(config_.nvml_library);
    if (!session.failure().empty()) {
      state_.gpu_found = false;
      full = true;
      if (::time(nullptr) < start_deadline_) {
        state_.error = "Waiting for NVML: " + session.failure();
        return config_.retry_ms;
      }
      report_error("NVML does not answer: " + session.failure());
      return config_.check_interval_ms;
    }
    auto identity = session.identity(error);
    if (!identity || !(*identity == tuning->gpu)) {
      state_.gpu_found = false;
      state_.applied.reset();
      report_error(identity ? "GPU 0 (" + identity->pci_bus_id + ", " + identity->uuid +
                                  ") is not the GPU the tuning was saved for (" + tuning->gpu.pci_bus_id + ", " +
                                  tuning->gpu.uuid + "); nothing applied."
                            : error);
      full = true;
      return config_.check_interval_ms;
    }
    state_.gpu_found = true;
    auto driver = session.driver_version(error);
    bool clocks = driver && *driver == tuning->driver_version;
    std::vector<std::string> held_back;
    if (!clocks) held_back = {"coreOffsetMhz", "memoryOffsetMhz", "clockLock"};
    if (held_back != state_.held_back && !held_back.empty()) {
      journal(std::string(kDriverChanged) + " (saved " + tuning->driver_version + ", now " +
              (driver ? *driver : "unknown") + "): holding back the offsets and the clock lock.");
    }
    state_.held_back = held_back;

    std::vector<std::string> errors;
    if (full) {
      std::vector<std::string> all = {"powerLimitW", "persistence", "fan"};
      if (clocks) all.insert(all.end(), {"coreOffsetMhz", "memoryOffsetMhz", "clockLock"});
      apply(session, *tuning, all, errors);
      state_.applied = tuning->values;
      state_.applied_at = now();
      if (held_.core) state_.applied->core_offset_mhz = *held_.core;
      if (held_.memory) state_.applied->memory_offset_mhz = *held_.memory;
      journal("Applied the saved tuning to GPU 0 (" + joined(all) + ")" +
              (errors.empty() ? "." : "; failed: " + joined(errors)));
      full = false;
    } else {
      auto dropped = check(session, *tuning, clocks);
      if (!dropped.empty()) {
        apply(session, *tuning, dropped, errors);
        ++state_.reapplied;
        state_.last_reapplied = std::make_pair(now(), dropped);
        journal("The driver dropped " + joined(dropped) + "; applied again (" + std::to_string(state_.reapplied) +
                " time" + (state_.reapplied == 1 ? "" : "s") + " so far)" +
                (errors.empty() ? "." : "; failed: " + joined(errors)));
      }
    }
    if (errors.empty()) {
      state_.error.clear();
    } else {
      state_.error = joined(errors);
    }
    return config_.check_interval_ms;
  }

  void write_state(bool running) {
    if (auto failure = write_atomically(config_.run_dir, "state.json", state_json(state_, running))) {
      report_error(failure->reason);
    }
  }

  bool asleep() const { return state_.asleep; }

 private:
  void report_error(const std::string& error) {
    if (error != state_.error) journal(error);
    state_.error = error;
  }

  static bool wants(const std::vector<std::string>& keys, const char* key) {
    for (const auto& k : keys) {
      if (k == key) return true;
    }
    return false;
  }

  // Writes the named values, each read back into held_.
  void apply(const nvml_tuning::Session& session, const Tuning& t, const std::vector<std::string>& keys,
             std::vector<std::string>& errors) {
    const TuningValues& v = t.values;
    std::string error;
    if (wants(keys, "powerLimitW")) {
      if (!session.set_power_limit_mw(v.power_limit_w * 1000, error)) errors.push_back(error);
      held_.power_mw = session.power_limit_mw(error);
      if (held_.power_mw && *held_.power_mw != v.power_limit_w * 1000) {
        errors.push_back("the driver holds a power limit of " + std::to_string(*held_.power_mw / 1000) + " W");
      }
    }
    if (wants(keys, "persistence")) {
      if (!session.set_persistence(v.persistence, error)) errors.push_back(error);
      held_.persistence = session.persistence(error);
    }
    if (wants(keys, "coreOffsetMhz") || wants(keys, "memoryOffsetMhz")) {
      auto answer = nvml_control::set_offsets(config_.nvml_library, v.core_offset_mhz, v.memory_offset_mhz,
                                              {static_cast<int>(kCoreMin), static_cast<int>(kCoreMax)},
                                              {static_cast<int>(kMemoryMin), static_cast<int>(kMemoryMax)});
      if (answer.outcome != nvml_control::Outcome::kDone) {
        errors.push_back(answer.message.empty() ? "NVML cannot set the clock offsets with this driver" : answer.message);
      }
    }
    if (wants(keys, "clockLock")) {
      bool ok = v.clock_lock ? session.set_clock_lock(v.clock_lock->min_mhz, v.clock_lock->max_mhz, error)
                             : session.reset_clock_lock(error);
      if (!ok && v.clock_lock) errors.push_back(error);
    }
    if (wants(keys, "fan")) {
      auto answer = v.fan_target_pct ? nvml_control::set_fans(config_.nvml_library, *v.fan_target_pct,
                                                              static_cast<unsigned>(kFanMin), static_cast<unsigned>(kFanMax))
                                     : nvml_control::auto_fans(config_.nvml_library);
      if (answer.outcome != nvml_control::Outcome::kDone) {
        errors.push_back(answer.message.empty() ? "NVML cannot set the fans with this driver" : answer.message);
      }
    }
    if (auto reading = nvml_control::read(config_.nvml_library)) {
      if (wants(keys, "coreOffsetMhz") || wants(keys, "memoryOffsetMhz")) {
        held_.core = reading->core_offset_mhz;
        held_.memory = reading->memory_offset_mhz;
      }
      if (wants(keys, "fan")) {
        held_.fan_manual = reading->fan_manual;
        held_.fan_pct = reading->fan_target_pct;
      }
    }
  }

  // The values the driver no longer holds as it held them after the last write.
  std::vector<std::string> check(const nvml_tuning::Session& session, const Tuning& t, bool clocks) {
    std::vector<std::string> dropped;
    std::string error;
    auto power = session.power_limit_mw(error);
    if (power && held_.power_mw && *power != *held_.power_mw) dropped.push_back("powerLimitW");
    auto persistence = session.persistence(error);
    if (persistence && held_.persistence && *persistence != *held_.persistence) dropped.push_back("persistence");
    if (auto reading = nvml_control::read(config_.nvml_library)) {
      if (clocks && held_.core && held_.memory &&
          (reading->core_offset_mhz != *held_.core || reading->memory_offset_mhz != *held_.memory)) {
        dropped.push_back("coreOffsetMhz");
        dropped.push_back("memoryOffsetMhz");
      }
      bool manual = t.values.fan_target_pct.has_value();
      if (reading->fan_manual != manual || (manual && reading->fan_target_pct != *held_.fan_pct)) {
        dropped.push_back("fan");
      }
    }
    // The driver has no call that reads a clock lock back; a driver that dropped anything else
    // has been reset and has dropped the lock with it.
    if (clocks && t.values.clock_lock && !dropped.empty()) dropped.push_back("clockLock");
    return dropped;
  }

  const Config& config_;
  State state_;
  Held held_;
  std::string saved_text_;
  std::time_t start_deadline_ = ::time(nullptr) + config_.start_wait_ms / 1000;
};

}  // namespace

int serve(const Config& config) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
  if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return kExitFailed;
  journal("Started.");
  Service service(config);
  bool full = true;
  while (true) {
    int wait_ms = service.round(full);
    service.write_state(true);
    timespec timeout{wait_ms / 1000, static_cast<long>(wait_ms % 1000) * 1000000L};
    int signal = ::sigtimedwait(&signals, nullptr, &timeout);
    if (signal == SIGUSR1 || signal == SIGHUP) {
      journal(signal == SIGUSR1 ? "Resumed from sleep: applying the saved tuning again." : "Reloading.");
      full = true;
    } else if (signal == SIGTERM || signal == SIGINT) {
      break;
    }
  }
  // Stopping hands the fans back to the driver (a sleeping GPU is left asleep: its fans are the
  // driver's while it sleeps, and the unit's ExecStopPost runs fan-auto as well).
  if (!gpu_power::leave_asleep()) {
    auto fans = nvml_control::auto_fans(config.nvml_library);
    if (fans.outcome == nvml_control::Outcome::kFailed) journal(fans.message);
  }
  service.write_state(false);
  journal("Stopped; the fans are on automatic control.");
  return kExitOk;
}

}  // namespace rig::helper
