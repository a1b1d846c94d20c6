#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "lib/live.hpp"
#include "lib/router.hpp"
#include "bounded_wait.hpp"
#include "rig_test.hpp"

namespace rig {
namespace {

using test::FakeTools;

size_t process_queries(const FakeTools& fake) {
  size_t n = 0;
  for (const auto& call : fake.calls("nvidia-smi")) {
    if (!call.empty() && call[0].rfind("--query-compute-apps", 0) == 0) ++n;
  }
  return n;
}

TEST(LiveSampler, RefreshesProcessesEveryFifthSampleOrWhileEmpty) {
  FakeTools fake({"nvidia-smi"});
  LiveSampler sampler;
  for (int i = 0; i < 6; ++i) {
    Json payload = sampler.sample();
    ASSERT_TRUE(payload["error"].is_null());
    EXPECT_EQ(payload["processes"].size(), 1u);
  }
  EXPECT_EQ(process_queries(fake), 2u);  // ticks 0 and 5
  EXPECT_EQ(sampler.ticks(), 6u);

  // With no compute process, every sample asks again.
  fake.output("nvidia-smi", "", "compute-apps");
  fake.clear_calls("nvidia-smi");
  LiveSampler idle;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(idle.sample()["processes"].empty());
  EXPECT_EQ(process_queries(fake), 3u);
}

TEST(LiveSampler, PayloadKeysAndTheMissingTool) {
  FakeTools fake(FakeTools::kNone);
  LiveSampler sampler;
  Json payload = sampler.sample();
  std::vector<std::string> keys;
  for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"gpu", "processes", "error", "sampledAt", "asleep"}));
  EXPECT_EQ(payload["asleep"], false);
  EXPECT_TRUE(payload["gpu"].is_null());
  EXPECT_TRUE(payload["processes"].is_array());
  EXPECT_TRUE(payload["processes"].empty());
  EXPECT_EQ(payload["error"], "Could not run nvidia-smi: No such file or directory (os error 2)");
  EXPECT_GT(payload["sampledAt"].get<std::uint64_t>(), 1700000000u);

  fake.install("nvidia-smi");
  payload = sampler.sample();
  EXPECT_EQ(payload["gpu"]["name"], "NVIDIA GeForce RTX 4070 SUPER");
  EXPECT_TRUE(payload["error"].is_null());
}

TEST(LiveLoop, EmitsAtTheIntervalAndStopsWhilePaused) {
  using namespace std::chrono_literals;
  FakeTools fake({"nvidia-smi"});
  static LiveState state;  // the loop never ends; it outlives this test
  static std::mutex mutex;
  static std::vector<std::chrono::steady_clock::time_point> events;
  state.interval_ms = 500;
  std::thread([] {
    run_live_loop(state, [](const std::string& payload) {
      ASSERT_NE(payload.find("\"gpu\":{"), std::string::npos);
      std::lock_guard lock(mutex);
      events.push_back(std::chrono::steady_clock::now());
    });
  }).detach();
  auto count = [] {
    std::lock_guard lock(mutex);
    return events.size();
  };
  // Waits until there are `n` samples; the limit only bounds the wait.
  auto reach = [&](size_t n) {
    for (auto until = std::chrono::steady_clock::now() + test::kGenerousWait;
         count() < n && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(10ms);
    }
    return count() >= n;
  };
  ASSERT_TRUE(reach(4));
  {
    // The loop sleeps a whole interval after each sample, so two samples are never closer
    // than that: a lower bound that a slow machine only widens.
    std::lock_guard lock(mutex);
    for (size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i] - events[i - 1], 500ms) << i;
  }

  set_live_paused(state, true);
  const size_t at_pause = count();
  // A sample under way when the pause came may still arrive; after it nothing does, however
  // many intervals go by.
  std::this_thread::sleep_for(2500ms);
  const size_t paused = count();
  EXPECT_LE(paused, at_pause + 1);

  set_live_paused(state, false);
  EXPECT_TRUE(reach(paused + 2));
}

}  // namespace
}  // namespace rig
