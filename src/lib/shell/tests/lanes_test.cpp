#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/router.hpp"
#include "lib/shell/command_lanes.hpp"

namespace rig::shell {
namespace {

std::string message(const std::string& command, int n) {
  return R"({"command":")" + command + R"(","args":"{}","n":)" + std::to_string(n) + "}";
}

TEST(CommandLanes, TheCommandsThatRunCurlAndNoOthersTakeTheNetworkLane) {
  std::vector<std::string> network;
  for (const auto& name : command_names()) {
    if (lane_of(message(name, 0)) == Lane::network) network.push_back(name);
  }
  EXPECT_EQ(network, (std::vector<std::string>{"driver_status", "update_status", "check_update"}));
  for (const char* unreadable : {"", "[]", "{\"command\":7}", "{\"args\":\"{}\"}", "{\"command\":\"DRIVER_STATUS\"}"}) {
    EXPECT_EQ(lane_of(unreadable), Lane::machine) << unreadable;
  }
}

// A network call that hangs holds only its own lane: the machine's calls behind it are answered,
// in order, while it still waits; it and the network call after it follow in their own order.
TEST(CommandLanes, AStalledNetworkCallHoldsUpOnlyItsOwnLane) {
  std::mutex mutex;
  std::condition_variable changed;
  bool network_released = false;
  std::vector<std::string> ran;  // guarded by mutex

  CommandLanes lanes(
      [&](const PageCall& call) {
        std::unique_lock lock(mutex);
        ran.push_back(call.message);
        if (call.message == message("driver_status", 1)) {
          changed.wait(lock, [&] { return network_released; });
        }
        return Reply{true, call.message};
      },
      [&] {
        std::lock_guard lock(mutex);
        changed.notify_all();
      });
  ASSERT_EQ(lanes.start(), "");

  const std::vector<std::string> sent = {message("driver_status", 1), message("gpu_control", 2),
                                         message("check_update", 3), message("system_info", 4),
                                         message("steam_games", 5)};
  std::map<std::uint64_t, std::string> by_id;
  for (const auto& m : sent) ASSERT_TRUE(by_id.emplace(lanes.submit("rig://localhost/", m), m).second);

  // Collects replies until `count` have come, waiting on the lanes' wake-ups (bounded only so a
  // broken build fails instead of hanging).
  std::vector<std::string> replies;
  auto collect = [&](std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (replies.size() < count && std::chrono::steady_clock::now() < give_up) {
      {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(20));
      }
      for (auto& done : lanes.take_finished()) {
        ASSERT_EQ(by_id.count(done.id), 1u) << done.id;
        EXPECT_EQ(done.reply.body, by_id[done.id]);
        replies.push_back(done.reply.body);
      }
    }
  };

  collect(3);
  EXPECT_EQ(replies, (std::vector<std::string>{message("gpu_control", 2), message("system_info", 4),
                                               message("steam_games", 5)}));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), message("check_update", 3)), 0) << "ran before the call ahead of it";
    network_released = true;
    changed.notify_all();
  }
  collect(5);
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[3], message("driver_status", 1));
  EXPECT_EQ(replies[4], message("check_update", 3));
}

}  // namespace
}  // namespace rig::shell
