#include "lib/shell/command_thread.hpp"

#include <pthread.h>

#include <exception>
#include <string>
#include <system_error>
#include <utility>

namespace rig::shell {

CommandThread::CommandThread(Run run, WakeMain wake, Deadline deadline)
    : run_(std::move(run)), wake_(std::move(wake)), deadline_(std::move(deadline)) {}

CommandThread::~CommandThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string CommandThread::start(const char* name) {
  try {
    thread_ = std::thread([this, name] {
      pthread_setname_np(pthread_self(), name);
      loop();
    });
  } catch (const std::system_error& e) {
    return e.what();
  }
  return {};
}

std::uint64_t CommandThread::submit(std::string page_uri, std::string message) {
  const std::uint64_t id = next_id_++;
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(PageCall{id, std::move(page_uri), std::move(message)});
  }
  ready_.notify_one();
  return id;
}

std::vector<FinishedCall> CommandThread::take_finished() {
  std::lock_guard lock(mutex_);
  return std::exchange(finished_, {});
}

void CommandThread::loop() {
  while (true) {
    PageCall call;
    // Asked without the queue's lock: the deadline's owner has a lock of its own.
    std::optional<std::chrono::steady_clock::duration> left;
    if (deadline_.left) left = deadline_.left();
    if (left && *left <= std::chrono::steady_clock::duration::zero()) {
      deadline_.due();
      continue;
    }
    {
      std::unique_lock lock(mutex_);
      const auto work = [this] { return stopping_ || !waiting_.empty(); };
      if (!left) {
        ready_.wait(lock, work);
      } else if (!ready_.wait_for(lock, *left, work)) {
        continue;  // the deadline came first: ask again
      }
      if (stopping_) return;
      call = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // The command runs without the lock: the main thread keeps queueing calls meanwhile. A
    // command that throws (out of memory, say) fails alone: its call gets the error as its
    // reply, and the thread goes on with the next call rather than ending the process.
    Reply reply;
    try {
      reply = run_(call);
    } catch (const std::exception& e) {
      reply = Reply{false, std::string("Internal error: ") + e.what()};
    } catch (...) {
      reply = Reply{false, "Internal error: unknown"};
    }
    bool first;
    {
      std::lock_guard lock(mutex_);
      first = finished_.empty();
      finished_.push_back(FinishedCall{call.id, std::move(reply)});
    }
    // One wake-up collects every reply queued before the main thread gets to it.
    if (first) wake_();
  }
}

}  // namespace rig::shell
