#pragma once
// Confirm or revert: a clock-offset change or a clock lock stays only when the user keeps it.
// After such a change is applied and read back, the previous and the new values wait here with a
// deadline; Keep confirms them, Revert (or the deadline passing) restores the previous ones.
// While one waits, every other offset or lock change is refused.
//
// Thread use: every method takes the object's own lock for its whole run, GPU writes included,
// so the command lane that drives it and the window's exit path never write at the same time.
// Free of GTK; time comes from a clock the tests replace.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "host/common.hpp"

namespace rig {

struct ClockOffsets {
  std::int32_t core = 0;
  std::int32_t memory = 0;
  bool operator==(const ClockOffsets&) const = default;
};

struct ClockLock {
  std::uint32_t min_mhz = 0;
  std::uint32_t max_mhz = 0;
  bool operator==(const ClockLock&) const = default;
};

// The GPU operations the object needs; the application's are the control writes of
// control.hpp, the tests put their own.
struct TuningWrites {
  std::function<Result<ClockOffsets>()> read_offsets;
  std::function<Status(ClockOffsets)> set_offsets;
  std::function<Status(ClockLock)> set_lock;
  std::function<Status()> clear_lock;
  std::function<Status()> reset;
};

// The writes of control.hpp, with the offsets read through NVML or nvidia-settings.
TuningWrites gpu_tuning_writes();

inline constexpr std::chrono::seconds kConfirmWindow{15};

inline constexpr const char* kTuningWaiting =
    "A clock change is waiting for Keep or Revert; confirm or revert it first.";
inline constexpr const char* kNothingWaiting = "No clock change is waiting for Keep or Revert.";
inline constexpr const char* kReverted = "Reverted to the earlier clocks.";

class PendingTuning {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit PendingTuning(TuningWrites writes, Clock now = std::chrono::steady_clock::now,
                         std::chrono::steady_clock::duration window = kConfirmWindow);

  // The guarded changes. A change that is applied and read back starts waiting; the others
  // forget the lock this object knew of (unlock and reset leave no lock).
  Status set_offsets(std::int32_t core, std::int32_t memory);
  Status set_lock(std::uint32_t min_mhz, std::uint32_t max_mhz);
  Status clear_lock();
  Status reset();

  Status keep();
  // Restores the previous values now; the outcome's message on failure.
  Status revert();

  // {"pending": null or {kind, current, previous, secondsLeft}, "outcome": null or {ok, message}}.
  // The outcome is that of the last revert, kept until the next change starts waiting.
  Json state();

  // For the lane that drives the deadline: how long until it passes (zero or less: now), or
  // nothing when no change waits.
  std::optional<std::chrono::steady_clock::duration> time_left();
  // Reverts when the deadline has passed.
  void revert_if_due();
  // Reverts whatever waits, deadline or not (the window is closing). The outcome's message, or
  // nothing when no change waited.
  std::optional<std::string> revert_at_exit();

  // Whether a change waits for Keep or Revert (a passed deadline reverts first).
  bool waiting();
  // The clock lock last kept through this object, or nothing (none, or unlocked since).
  std::optional<ClockLock> kept_lock();

  // Tests: another clock, and nothing waiting or known.
  void restart(Clock now);

 private:
  enum class Kind { offsets, lock };
  struct Waiting {
    Kind kind = Kind::offsets;
    ClockOffsets offsets_before, offsets_after;
    std::optional<ClockLock> lock_before;
    ClockLock lock_after;
    std::chrono::steady_clock::time_point deadline;
  };
  struct Outcome {
    bool ok = false;
    std::string message;
  };

  void revert_if_due_locked();
  Status revert_locked();
  Status restore(const Waiting& w);
  void start(Waiting w);

  TuningWrites writes_;
  Clock now_;
  std::chrono::steady_clock::duration window_;
  std::mutex mutex_;
  std::optional<Waiting> waiting_;
  std::optional<ClockLock> lock_held_;  // the lock last kept here; the driver reports none
  std::optional<Outcome> outcome_;
};

// The application's one instance, on the real GPU writes and the steady clock.
PendingTuning& pending_tuning();

}  // namespace rig
