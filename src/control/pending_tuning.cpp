/*
 * Guards clock offset and clock lock changes with a confirmation window. A change that alters what
 * the driver holds starts waiting, and unless keep() arrives before its deadline it is written
 * back to the earlier values. Every public method holds mutex_, and most first call
 * revert_if_due_locked, so an expired change is reverted on the next call. lock_held_ records the
 * lock last kept, and outcome_ reports the last revert until a new change starts.
 */
#include "control/pending_tuning.hpp"

#include <utility>

#include "control/control.hpp"
#include "host/seams.hpp"
#include "telemetry/nvml_control.hpp"

namespace rig {

namespace {

std::string mhz(std::int32_t value) { return nvml_control::signed_text(value) + " MHz"; }

Json offsets_json(const ClockOffsets& o) {
  Json j = Json::object();
  j["core"] = o.core;
  j["memory"] = o.memory;
  return j;
}

Json lock_json(const std::optional<ClockLock>& lock) {
  // No lock becomes JSON null.
  if (!lock) return nullptr;
  Json j = Json::object();
  j["minMhz"] = lock->min_mhz;
  j["maxMhz"] = lock->max_mhz;
  return j;
}

}  // namespace

TuningWrites gpu_tuning_writes() {
  TuningWrites w;
  w.read_offsets = []() -> Result<ClockOffsets> {
    // NVML is tried first and nvidia-settings only when NVML gives no reading, so this fails only
    // when both fail.
    if (auto reading = nvml_control::read(host::seams().nvml_library)) {
      return ClockOffsets{reading->core_offset_mhz, reading->memory_offset_mhz};
    }
    auto settings = nvidia_settings_read();
    if (!settings) return fail(settings.error());
    return ClockOffsets{settings->core_offset_mhz, settings->memory_offset_mhz};
  };
  w.set_offsets = [](ClockOffsets o) { return set_clock_offsets(o.core, o.memory); };
  w.set_lock = [](ClockLock l) { return set_clock_lock(l.min_mhz, l.max_mhz); };
  w.clear_lock = [] { return clear_clock_lock(); };
  w.reset = [] { return reset_gpu_tuning(); };
  return w;
}

PendingTuning::PendingTuning(TuningWrites writes, Clock now, std::chrono::steady_clock::duration window)
    : writes_(std::move(writes)), now_(std::move(now)), window_(window) {}

void PendingTuning::start(Waiting w) {
  w.deadline = now_() + window_;
  waiting_ = w;
  // Clearing outcome_ keeps an old revert message from showing beside the new waiting change.
  outcome_.reset();
}

Status PendingTuning::set_offsets(std::int32_t core, std::int32_t memory) {
  std::lock_guard lock(mutex_);
  revert_if_due_locked();
  // Only one change waits at a time. An expired change has just been reverted above, so it no
  // longer blocks.
  if (waiting_) return fail(kTuningWaiting);
  // The earlier values first: a change that could not be reverted is not made.
  auto before = writes_.read_offsets();
  if (!before) return fail("The current clock offsets could not be read, so the change was not made: " + before.error());
  if (auto done = writes_.set_offsets({core, memory}); !done) return done;
  // What the driver holds now (it may snap to its step); the values asked for when it cannot say.
  ClockOffsets after{core, memory};
  if (auto read = writes_.read_offsets()) after = *read;
  // A read-back equal to the earlier offsets means nothing changed, so nothing waits.
  if (after == *before) return {};
  Waiting w;
  w.kind = Kind::offsets;
  w.offsets_before = *before;
  w.offsets_after = after;
  start(w);
  return {};
}

Status PendingTuning::set_lock(std::uint32_t min_mhz, std::uint32_t max_mhz) {
  std::lock_guard lock(mutex_);
  revert_if_due_locked();
  if (waiting_) return fail(kTuningWaiting);
  ClockLock asked{min_mhz, max_mhz};
  if (auto done = writes_.set_lock(asked); !done) return done;
  // The lock is written before this check, so asking for the lock already kept writes it again but
  // starts no wait.
  if (lock_held_ == asked) return {};
  Waiting w;
  w.kind = Kind::lock;
  w.lock_before = lock_held_;
  w.lock_after = asked;
  start(w);
  return {};
}

Status PendingTuning::clear_lock() {
  std::lock_guard lock(mutex_);
  revert_if_due_locked();
  if (waiting_) return fail(kTuningWaiting);
  auto done = writes_.clear_lock();
  // Clearing and reset start no wait; on success the kept lock is forgotten.
  if (done) lock_held_.reset();
  return done;
}

Status PendingTuning::reset() {
  std::lock_guard lock(mutex_);
  revert_if_due_locked();
  if (waiting_) return fail(kTuningWaiting);
  auto done = writes_.reset();
  if (done) lock_held_.reset();
  return done;
}

Status PendingTuning::keep() {
  std::lock_guard lock(mutex_);
  revert_if_due_locked();
  if (!waiting_) return fail(kNothingWaiting);
  // Only a lock is recorded on keep, because offsets are read from the driver whenever they are
  // needed.
  if (waiting_->kind == Kind::lock) lock_held_ = waiting_->lock_after;
  waiting_.reset();
  outcome_.reset();
  return {};
}

Status PendingTuning::revert() {
  std::lock_guard lock(mutex_);
  revert_if_due_locked();
  if (!waiting_) return fail(kNothingWaiting);
  return revert_locked();
}

Status PendingTuning::restore(const Waiting& w) {
  if (w.kind == Kind::lock) {
    // With no earlier lock, the revert clears the lock.
    auto done = w.lock_before ? writes_.set_lock(*w.lock_before) : writes_.clear_lock();
    // On failure, the record keeps the lock that the change applied.
    lock_held_ = done ? w.lock_before : std::optional<ClockLock>(w.lock_after);
    return done;
  }
  if (auto done = writes_.set_offsets(w.offsets_before); !done) return done;
  auto held = writes_.read_offsets();
  if (!held) return fail("the offsets could not be read back: " + held.error());
  // Reading back catches a driver that accepted the write but holds other values.
  if (*held != w.offsets_before) {
    return fail("the driver holds " + mhz(held->core) + " for the core offset and " + mhz(held->memory) +
                " for the memory offset");
  }
  return {};
}

Status PendingTuning::revert_locked() {
  Waiting w = *waiting_;
  waiting_.reset();  // the change stops waiting whatever the restore does
  auto done = restore(w);
  if (done) {
    outcome_ = Outcome{true, kReverted};
    return {};
  }
  outcome_ = Outcome{false, "Could not revert to the earlier clocks: " + done.error()};
  return fail(outcome_->message);
}

void PendingTuning::revert_if_due_locked() {
  // The Status is dropped here; outcome_ carries success or failure to state().
  if (waiting_ && now_() >= waiting_->deadline) (void)revert_locked();
}

void PendingTuning::revert_if_due() {
  std::lock_guard lock(mutex_);
  revert_if_due_locked();
}

std::optional<std::string> PendingTuning::revert_at_exit() {
  std::lock_guard lock(mutex_);
  // At exit, the change is reverted without waiting for its deadline, and the message is returned
  // whether the revert succeeded or failed.
  if (!waiting_) return std::nullopt;
  (void)revert_locked();
  return outcome_->message;
}

bool PendingTuning::waiting() {
  std::lock_guard lock(mutex_);
  revert_if_due_locked();
  return waiting_.has_value();
}

std::optional<ClockLock> PendingTuning::kept_lock() {
  std::lock_guard lock(mutex_);
  return lock_held_;
}

void PendingTuning::restart(Clock now) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
  // Drops a waiting change without writing anything back, and forgets the kept lock.
  waiting_.reset();
  lock_held_.reset();
  outcome_.reset();
}

std::optional<std::chrono::steady_clock::duration> PendingTuning::time_left() {
  std::lock_guard lock(mutex_);
  if (!waiting_) return std::nullopt;
  // Nothing is reverted here, so a passed deadline gives a negative duration.
  return waiting_->deadline - now_();
}

Json PendingTuning::state() {
  std::lock_guard lock(mutex_);
  revert_if_due_locked();
  Json j = Json::object();
  if (waiting_) {
    Json p = Json::object();
    if (waiting_->kind == Kind::offsets) {
      p["kind"] = "offsets";
      p["current"] = offsets_json(waiting_->offsets_after);
      p["previous"] = offsets_json(waiting_->offsets_before);
    } else {
      p["kind"] = "lock";
      p["current"] = lock_json(waiting_->lock_after);
      p["previous"] = lock_json(waiting_->lock_before);  // null: no lock before
    }
    // Whole seconds, rounded up: 15 right after the change, 1 in its last second.
    auto left = waiting_->deadline - now_();
    auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    // The clamp is needed because the deadline can pass between the revert check and this read of
    // the clock.
    p["secondsLeft"] = seconds < 0 ? 0 : seconds;
    j["pending"] = p;
  } else {
    j["pending"] = nullptr;
  }
  if (outcome_) {
    Json o = Json::object();
    o["ok"] = outcome_->ok;
    o["message"] = outcome_->message;
    j["outcome"] = o;
  } else {
    j["outcome"] = nullptr;
  }
  return j;
}

PendingTuning& pending_tuning() {
  // Built on the first call with the constructor's default clock and window, then shared by the
  // whole process.
  static PendingTuning instance(gpu_tuning_writes());
  return instance;
}

}  // namespace rig
