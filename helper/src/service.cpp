// The tuning service: applies the saved tuning to GPU 0 at start (once NVML answers), after
// every resume and whenever the GPU wakes, checks on a timer that the driver still holds each
// value and applies again what it dropped. It sleeps in sigtimedwait between rounds, holds an
// NVML session only for the length of a round, and never opens one while a laptop GPU sleeps.
// When the saved fan mode is a curve it also ticks once a second: one temperature reading, and
// a fan write only when the curve's target changes; any failure hands every fan back to the
// driver's automatic control. Journal lines go to standard error; its state goes to
// RUN_DIR/state.json for the app, written only when something in it changes.
#include "service.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/fan_curve.hpp"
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
// A running curve's reading alone is written to the state file at most every fifth tick.
constexpr int kCurveStateEvery = 5;

std::int64_t now() { return std::max<std::int64_t>(0, static_cast<std::int64_t>(::time(nullptr))); }

std::int64_t monotonic_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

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
  // While a curve runs: the last temperature read, what the fans were set to, and when either
  // last changed.
  struct Curve {
    std::optional<int> temp_c;
    fan_curve::Target target;
    std::int64_t at = 0;
  };
  std::optional<Curve> curve;
  std::string curve_error;
};

// The state file after its "updatedAt": compared with the last one written, so that the file is
// written only when something in it changes. Without `readings`, the running curve's entry is
// left empty: what remains changes only when something besides the curve's last reading does.
std::string state_body(const State& s, bool running, bool readings = true) {
  auto words = [](const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + json_string(list[i]);
    return out + "]";
  };
  std::string out = "\"running\":" + std::string(running ? "true" : "false") + ",\"gpuFound\":" + (s.gpu_found ? "true" : "false") +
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
  out += ",\"curve\":";
  if (s.curve && !readings) {
    out += "{}";
  } else if (s.curve) {
    const auto& c = *s.curve;
    out += "{\"tempC\":" + (c.temp_c ? std::to_string(*c.temp_c) : std::string("null")) + ",\"targetPct\":" +
           (c.target.pct ? std::to_string(*c.target.pct) : std::string("null")) + ",\"automatic\":" +
           (c.target.automatic() ? "true" : "false") + ",\"at\":" + std::to_string(c.at) + "}";
  } else {
    out += "null";
  }
  std::string error = s.error;
  if (!s.curve_error.empty()) error += (error.empty() ? "" : " ") + s.curve_error;
  out += ",\"error\":" + (error.empty() ? std::string("null") : json_string(error)) + "}\n";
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
      end_curve();
      full = true;
      return config_.check_interval_ms;
    }
    std::string text = tuning_json(*tuning);
    if (text != saved_text_) {
      saved_text_ = text;
      full = true;
    }
    // A laptop GPU that may sleep gets no NVML session held between the curve's ticks.
    sleepable_ = gpu_power::runtime_pm_managed();
    if (sleepable_) held_session_.reset();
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
      end_curve();
      report_error(identity ? "GPU 0 (" + identity->pci_bus_id + ", " + identity->uuid +
                                  ") is not the GPU the tuning was saved for (" + tuning->gpu.pci_bus_id + ", " +
                                  tuning->gpu.uuid + "); nothing applied."
                            : error);
      full = true;
      return config_.check_interval_ms;
    }
    state_.gpu_found = true;
    follow_fan_mode(*tuning);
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

  // Writes the state file when something in it changed; a change of the running curve's reading
  // alone (a temperature, a speed) is written at most every kCurveStateEvery calls, so a curve
  // that follows a moving temperature does not rewrite the file every second. The file lives in
  // /run and is rewritten whole: it is not synced.
  void write_state(bool running) {
    std::string body = state_body(state_, running);
    if (body == written_state_) return;
    std::string rest = state_body(state_, running, false);
    if (rest == written_rest_ && ++reading_only_ < kCurveStateEvery) return;
    std::string text = "{\"version\":1,\"updatedAt\":" + std::to_string(now()) + "," + body;
    if (auto failure = write_atomically(config_.run_dir, "state.json", text, false, false)) {
      report_error(failure->reason);
      return;
    }
    written_state_ = body;
    written_rest_ = rest;
    reading_only_ = 0;
  }

  bool asleep() const { return state_.asleep; }
  bool curve_running() const { return runner_.has_value(); }

  // One tick of the curve: GPU 0's temperature, and the fans written when the target changes.
  void tick() {
    if (!runner_) return;
    if (sleepable_) {
      // sysfs only: a sleeping GPU keeps its fans on the driver's control, and is not woken.
      if (gpu_power::leave_asleep()) {
        if (!state_.asleep) journal("GPU 0 is asleep; the fan curve waits for it to wake.");
        state_.asleep = true;
        written_.reset();
        runner_->restart();
        return;
      }
      state_.asleep = false;
    }
    // Held across ticks where the GPU cannot sleep; opened for this tick alone where it can, so
    // that an open handle does not keep it awake.
    std::optional<nvml_tuning::Session> for_tick;
    const nvml_tuning::Session* session = nullptr;
    if (sleepable_) {
      session = &for_tick.emplace(config_.nvml_library);
    } else {
      if (!held_session_) held_session_ = std::make_unique<nvml_tuning::Session>(config_.nvml_library);
      session = held_session_.get();
    }
    std::string error;
    if (!session->failure().empty()) {
      fail_safe(nullptr, "NVML does not answer: " + session->failure());
      return;
    }
    if (!fans_) {
      fans_ = session->fans(error);
      if (!fans_) {
        fail_safe(session, error);
        return;
      }
    }
    if (fans_->count == 0) {
      curve_failure("GPU 0 has no controllable fan, so the fan curve has nothing to run.");
      return;
    }
    auto temp = session->temperature_c(error);
    if (!temp) {
      fail_safe(session, error);
      return;
    }
    fan_curve::Range range{static_cast<int>(kFanMin), static_cast<int>(kFanMax)};
    if (fans_->range) range = {fans_->range->first, fans_->range->second};
    fan_curve::Target target = runner_->step(*temp, monotonic_ms(), range);
    auto& shown = *state_.curve;
    if (shown.temp_c != temp) {
      shown.temp_c = temp;
      shown.at = now();
    }
    if (!written_ || *written_ != target) {
      bool back_on_auto = false;
      bool ok = target.automatic()
                    ? session->auto_fans(fans_->count, error)
                    : session->set_fans(fans_->count, static_cast<unsigned>(*target.pct), error, back_on_auto);
      if (!ok) {
        // set_fans has already put every fan back on automatic control, or said it could not;
        // a failed return to automatic control is tried again on the next tick.
        written_.reset();
        if (back_on_auto) written_ = fan_curve::Target{};
        runner_->restart();
        held_session_.reset();
        fans_.reset();
        shown.target = written_.value_or(fan_curve::Target{});
        curve_failure(error);
        return;
      }
      written_ = target;
      shown.target = target;
      shown.at = now();
    }
    if (!state_.curve_error.empty()) {
      journal("The fan curve runs again.");
      state_.curve_error.clear();
    }
  }

 private:
  // The curve state follows the saved fan mode: a new or changed curve starts at once, any
  // other mode ends it (the round's full apply then writes that mode).
  void follow_fan_mode(const Tuning& t) {
    if (!t.values.fan_curve) {
      end_curve();  // the round's full apply then writes the new mode
      return;
    }
    if (runner_ && runner_->curve() == *t.values.fan_curve) return;
    if (!runner_) journal("Running the saved fan curve.");
    runner_.emplace(*t.values.fan_curve);
    if (!state_.curve) state_.curve = State::Curve{std::nullopt, written_.value_or(fan_curve::Target{}), now()};
  }

  // No curve any more: the session goes, and the fans go back to automatic control, also when
  // another fan mode is written next (should that write fail, the fans are not left on the
  // curve's last manual speed).
  void end_curve() {
    if (!runner_) return;
    runner_.reset();
    held_session_.reset();
    state_.curve.reset();
    state_.curve_error.clear();
    fans_.reset();
    if (written_ && !written_->automatic()) {
      auto fans = nvml_control::auto_fans(config_.nvml_library);
      if (fans.outcome == nvml_control::Outcome::kFailed) journal(fans.message);
    }
    written_.reset();
    journal("The fan curve has ended.");
  }

  void curve_failure(const std::string& error) {
    if (error != state_.curve_error) journal("Fan curve: " + error);
    state_.curve_error = error;
  }

  // A failed reading or write: every fan back on automatic control at once (unless they are
  // already there), and the next tick tries again from the start.
  void fail_safe(const nvml_tuning::Session* session, const std::string& error) {
    std::string message = error;
    if (!written_ || !written_->automatic()) {
      std::string undo;
      bool ok = false;
      if (session != nullptr && fans_ && fans_->count > 0) {
        ok = session->auto_fans(fans_->count, undo);
      } else {
        auto fans = nvml_control::auto_fans(config_.nvml_library);
        ok = fans.outcome != nvml_control::Outcome::kFailed;
        undo = fans.message;
      }
      if (ok) {
        written_ = fan_curve::Target{};
        message += "; every fan of GPU 0 is on automatic control.";
      } else {
        written_.reset();
        message += "; returning the fans to automatic control failed too (" + undo + ").";
      }
    }
    if (state_.curve) state_.curve->target = written_.value_or(fan_curve::Target{});
    runner_->restart();
    held_session_.reset();
    fans_.reset();
    curve_failure(message);
  }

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
    if (wants(keys, "fan") && runner_) {
      // The curve owns the fan: its next tick writes its target again.
      written_.reset();
      fans_.reset();
      runner_->restart();
    } else if (wants(keys, "fan")) {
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
      if (runner_) {
        // Against what the curve wrote last, not the saved mode: the curve owns the fan.
        if (written_ && (reading->fan_manual != !written_->automatic() ||
                         (written_->pct && reading->fan_target_pct != static_cast<unsigned>(*written_->pct)))) {
          dropped.push_back("fan");
        }
      } else {
        bool manual = t.values.fan_target_pct.has_value();
        if (reading->fan_manual != manual || (manual && reading->fan_target_pct != *held_.fan_pct)) {
          dropped.push_back("fan");
        }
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
  std::string written_state_;
  std::string written_rest_;
  int reading_only_ = 0;  // calls since the last write that changed the curve's reading alone
  // The fan curve, while the saved fan mode is one.
  std::optional<fan_curve::Runner> runner_;
  bool sleepable_ = false;
  std::unique_ptr<nvml_tuning::Session> held_session_;
  std::optional<nvml_tuning::Session::Fans> fans_;
  std::optional<fan_curve::Target> written_;  // what the fans were last set to; nothing: unknown
  std::time_t start_deadline_ = ::time(nullptr) + config_.start_wait_ms / 1000;
};

}  // namespace

namespace {

// Every signal that would end the process and can be caught: each one stops the service the way
// SIGTERM does, fans handed back first. (SIGHUP reloads, SIGUSR1 is a resume.)
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR};

bool stops(int signal) {
  for (int s : kStopSignals) {
    if (s == signal) return true;
  }
  return false;
}

}  // namespace

int serve(const Config& config) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : kStopSignals) sigaddset(&signals, s);
  for (int s : {SIGHUP, SIGUSR1}) sigaddset(&signals, s);
  if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return kExitFailed;
  // A closed journal or an oversized file fails the write, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  journal("Started.");
  Service service(config);
  bool full = true;
  std::int64_t next_round = monotonic_ms();
  std::int64_t next_tick = next_round;
  while (true) {
    if (monotonic_ms() >= next_round) next_round = monotonic_ms() + service.round(full);
    if (service.curve_running() && monotonic_ms() >= next_tick) {
      service.tick();
      next_tick = monotonic_ms() + config.curve_tick_ms;
    }
    service.write_state(true);
    std::int64_t deadline = service.curve_running() ? std::min(next_round, next_tick) : next_round;
    std::int64_t wait_ms = std::max<std::int64_t>(0, deadline - monotonic_ms());
    timespec timeout{static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000000L};
    int signal = ::sigtimedwait(&signals, nullptr, &timeout);
    if (signal == SIGUSR1 || signal == SIGHUP) {
      // A reload (a new fan mode saved) or a resume is taken at once, the curve's tick included.
      journal(signal == SIGUSR1 ? "Resumed from sleep: applying the saved tuning again." : "Reloading.");
      full = true;
      next_round = next_tick = monotonic_ms();
    } else if (signal > 0 && stops(signal)) {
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
