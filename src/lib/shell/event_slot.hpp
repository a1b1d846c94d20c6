#pragma once
// The hand-over of `gpu-live` payloads from the live thread to the main thread: one slot holding
// the newest payload not yet delivered. A payload that is superseded before the main thread gets
// to it is dropped, so a main loop that was held up delivers one current sample, never a burst of
// stale ones.
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace rig::shell {

class EventSlot {
 public:
  // Live thread: stores the payload. True when the slot was empty, i.e. the caller must post a
  // delivery to the main thread; false when a posted delivery will carry this payload instead.
  bool put(std::string payload) {
    std::lock_guard lock(mutex_);
    const bool was_empty = !payload_.has_value();
    payload_ = std::move(payload);
    return was_empty;
  }

  // Main thread: the payload to deliver, emptying the slot.
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(payload_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> payload_;
};

}  // namespace rig::shell
