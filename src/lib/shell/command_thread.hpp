#pragma once
// The command thread: page calls leave the window's main thread and run here, one at a time, in
// the order the page sent them, each to completion. Free of GTK; the window wires it to its main
// loop.
//
//   main thread     submit() each page call as it arrives; on a wake-up, take_finished() and reply
//   command thread  runs each call through `Run`, queues its outcome, calls `WakeMain`
//
// Outcomes come back in the order the calls were submitted, so a reply never overtakes the reply
// to an earlier call.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/router.hpp"

namespace rig::shell {

struct PageCall {
  std::uint64_t id = 0;   // numbered by submit(), in send order
  std::string page_uri;   // the web view's URI when the call arrived
  std::string message;    // the posted value as JSON text
};

struct FinishedCall {
  std::uint64_t id = 0;
  Reply reply;
};

class CommandThread {
 public:
  // Runs on the command thread: one call to completion. An exception it throws becomes the
  // call's error reply, "Internal error: " and its message.
  using Run = std::function<Reply(const PageCall&)>;
  // Runs on the command thread when finished calls wait and none waited before: posts a wake-up
  // to the main thread and returns at once.
  using WakeMain = std::function<void()>;

  // A deadline the thread keeps between calls: `left` says how long until it passes (nothing:
  // no deadline), and once it has passed the thread runs `due` in its turn, as it would a call,
  // never at the same time as one. Both run on the command thread.
  struct Deadline {
    std::function<std::optional<std::chrono::steady_clock::duration>()> left;
    std::function<void()> due;
  };

  CommandThread(Run run, WakeMain wake, Deadline deadline = {});
  // Stops after the call under way (tests only: the application never destroys it and ends the
  // process with the thread still waiting).
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Starts the thread, named `name` for profilers and top -H; an empty text on success, else why
  // it could not be started.
  std::string start(const char* name = "rig-commands");

  // Main thread: queues a call behind the ones not yet run and returns its number at once.
  std::uint64_t submit(std::string page_uri, std::string message);

  // Main thread: every finished call whose reply has not been taken, in submission order.
  std::vector<FinishedCall> take_finished();

 private:
  void loop();

  Run run_;
  WakeMain wake_;
  Deadline deadline_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<PageCall> waiting_;       // guarded by mutex_
  std::vector<FinishedCall> finished_;  // guarded by mutex_
  std::uint64_t next_id_ = 1;           // main thread only
  bool stopping_ = false;               // guarded by mutex_
  std::thread thread_;
};

}  // namespace rig::shell
