#pragma once
// The page's end of the event channel, without GTK: the page asks for its next event (one
// question at a time, asked again as soon as an answer arrives) and the main thread answers when
// the live thread has one. Asking back is far cheaper for the page than having a script run in
// it for every event.
//
// What happens to an event:
//   - a question is waiting: the event answers it;
//   - the page has asked before but is between two questions: the event waits for the next one,
//     and a newer event replaces it (a page never gets a burst of stale samples);
//   - the page has never asked (it is not listening yet, or it was just replaced): dropped.
// Main thread only.
#include <optional>
#include <string>
#include <utility>

namespace rig::shell {

class EventMailbox {
 public:
  // The page asks. Returns the event to answer with at once, else leaves the question waiting.
  std::optional<std::string> ask() {
    listening_ = true;
    if (held_) return std::exchange(held_, std::nullopt);
    waiting_ = true;
    return std::nullopt;
  }

  // An event. Returns it when it answers the waiting question; otherwise it is held or dropped.
  std::optional<std::string> event(std::string payload) {
    if (waiting_) {
      waiting_ = false;
      return payload;
    }
    if (listening_) held_ = std::move(payload);
    return std::nullopt;
  }

  // The page goes away (a new load): nothing is waiting or held, and nobody listens yet.
  void reset() {
    waiting_ = false;
    listening_ = false;
    held_.reset();
  }

  bool waiting() const { return waiting_; }

 private:
  bool waiting_ = false;
  bool listening_ = false;
  std::optional<std::string> held_;
};

}  // namespace rig::shell
