// A GPU that sleeps when idle (runtime power management) is left asleep by the live loop:
// fixture trees of sysfs and /proc stand for the laptop, the fake NVML library and the fake
// nvidia-smi log every call that would touch the GPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/process.hpp"
#include "host/seams.hpp"
#include "lib/live.hpp"
#include "bounded_wait.hpp"
#include "rig_test.hpp"
#include "telemetry/gpu_power.hpp"

namespace rig {
namespace {

namespace fs = std::filesystem;
using test::FakeTools;

const fs::path kPower = fs::path(RIG_FIXTURES_DIR) / "power";

// Points /sys and /proc at one fixture machine and NVML at the fake library.
void use_machine(const fs::path& machine) {
  host::seams().sys_root = (machine / "sys").string();
  host::seams().proc_root = (machine / "proc").string();
  host::seams().nvml_library = RIG_FAKE_NVML;
}

size_t count_lines(const fs::path& log, const std::string& line) {
  auto text = host::read_file(log, test::kReadBackLimit);
  if (!text) return 0;
  size_t n = 0;
  for (auto l : host::split_lines(*text)) n += l == line;
  return n;
}

TEST(GpuPower, ReadsTheDevicesBoundToTheDriverAndTheHolders) {
  use_machine(kPower / "laptop-in-use");
  auto devices = gpu_power::nvidia_devices();
  ASSERT_EQ(devices.size(), 1u);  // bind, unbind, new_id and module are not devices
  EXPECT_EQ(devices[0].address, "0000:01:00.0");
  EXPECT_EQ(devices[0].control, "auto");
  EXPECT_EQ(devices[0].runtime_status, "active");
  EXPECT_TRUE(gpu_power::runtime_pm_managed());
  EXPECT_TRUE(gpu_power::other_process_holds_gpu());
  EXPECT_FALSE(gpu_power::leave_asleep());

  // nvidiactl, nvidia-modeset and nvidia-uvm held by the compositor do not count.
  use_machine(kPower / "laptop-idle");
  EXPECT_FALSE(gpu_power::other_process_holds_gpu());
  EXPECT_TRUE(gpu_power::leave_asleep());
  use_machine(kPower / "laptop-suspended");
  EXPECT_TRUE(gpu_power::leave_asleep());

  use_machine(kPower / "desktop");
  EXPECT_FALSE(gpu_power::runtime_pm_managed());
  EXPECT_FALSE(gpu_power::leave_asleep());
  // "auto" on a device whose runtime power management is disabled: it never sleeps.
  test::TempDir copy;
  fs::copy(kPower / "laptop-suspended", copy.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  std::ofstream(copy.path() / "sys/bus/pci/drivers/nvidia/0000:01:00.0/power/runtime_status") << "unsupported\n";
  use_machine(copy.path());
  EXPECT_FALSE(gpu_power::runtime_pm_managed());
  EXPECT_FALSE(gpu_power::leave_asleep());
  use_machine(kPower / "nowhere");  // no nvidia driver at all
  EXPECT_TRUE(gpu_power::nvidia_devices().empty());
  EXPECT_FALSE(gpu_power::leave_asleep());
}

// Twenty samples are ten seconds of the loop at its shortest interval.
TEST(GpuSleep, ASleepingOrIdleGpuIsNeverTouched) {
  for (const char* machine : {"laptop-suspended", "laptop-idle"}) {
    SCOPED_TRACE(machine);
    FakeTools fake;
    use_machine(kPower / machine);
    LiveSampler sampler;
    for (int i = 0; i < 20; ++i) {
      Json payload = sampler.sample();
      EXPECT_EQ(test::object_keys(payload.dump()),
                (std::vector<std::string>{"gpu", "processes", "error", "sampledAt", "asleep"}));
      EXPECT_TRUE(payload["gpu"].is_null());
      EXPECT_TRUE(payload["error"].is_null());
      EXPECT_TRUE(payload["processes"].empty());
      EXPECT_EQ(payload["asleep"], true);
    }
    EXPECT_TRUE(fake.calls("nvidia-smi").empty());
    EXPECT_FALSE(fs::exists(fake.dir() / "nvml.log"));
    EXPECT_EQ(sampler.ticks(), 0u);
  }
}

// The GPU wakes because a game opens it: readings resume at the next sample, and NVML is shut
// down after each one so that it never keeps the GPU awake itself.
TEST(GpuSleep, ResumesWhileAnotherProcessUsesTheGpuAndHoldsNoHandle) {
  FakeTools fake;
  test::TempDir machine;
  fs::copy(kPower / "laptop-idle", machine.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  use_machine(machine.path());
  LiveSampler sampler;
  EXPECT_EQ(sampler.sample()["asleep"], true);

  fs::create_directories(machine.path() / "proc/3120/fd");
  fs::create_symlink("/dev/nvidia0", machine.path() / "proc/3120/fd/23");
  Json payload = sampler.sample();
  EXPECT_EQ(payload["asleep"], false);
  EXPECT_EQ(payload["gpu"]["name"], "NVIDIA GeForce RTX 4070 SUPER");
  EXPECT_EQ(payload["processes"].size(), 1u);
  EXPECT_TRUE(fake.calls("nvidia-smi").empty());
  auto log = fake.dir() / "nvml.log";
  EXPECT_GT(count_lines(log, "nvmlInit_v2"), 0u);
  EXPECT_EQ(count_lines(log, "nvmlInit_v2"), count_lines(log, "nvmlShutdown"));

  // The game quits; the GPU suspends. No further call.
  fs::remove_all(machine.path() / "proc/3120");
  std::ofstream(machine.path() / "sys/bus/pci/drivers/nvidia/0000:01:00.0/power/runtime_status") << "suspended\n";
  fs::remove(log);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sampler.sample()["asleep"], true);
  EXPECT_FALSE(fs::exists(log));
}

// power/control "on": every sample reads as before, and NVML stays initialised between samples.
TEST(GpuSleep, DesktopReadsEverySampleAndKeepsNvmlOpen) {
  FakeTools fake;
  use_machine(kPower / "desktop");
  LiveSampler sampler;
  for (int i = 0; i < 3; ++i) {
    Json payload = sampler.sample();
    EXPECT_EQ(payload["asleep"], false);
    EXPECT_TRUE(payload["error"].is_null());
    EXPECT_EQ(payload["gpu"]["memoryTotalMb"], 12227);
  }
  auto log = fake.dir() / "nvml.log";
  EXPECT_EQ(count_lines(log, "nvmlInit_v2"), count_lines(log, "nvmlShutdown") + 1);
  EXPECT_TRUE(fake.calls("nvidia-smi").empty());
}

// The loop itself, in real time: ten seconds of a suspended GPU without a process started or an
// NVML call, then a game wakes it and readings resume within one interval. Last in this file: the
// loop never ends.
TEST(GpuSleepLoop, TenSecondsAsleepThenResumesWithinAnInterval) {
  static FakeTools fake;
  static test::TempDir machine;
  fs::copy(kPower / "laptop-suspended", machine.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  use_machine(machine.path());
  static LiveState state;
  static std::mutex mutex;
  static std::vector<Json> payloads;
  state.interval_ms = 500;
  std::thread([] {
    run_live_loop(state, [](const std::string& text) {
      std::lock_guard lock(mutex);
      payloads.push_back(Json::parse(text));
    });
  }).detach();
  auto taken = [] {
    std::lock_guard lock(mutex);
    return payloads;
  };
  // Ten samples, however long a busy machine takes for them; the limit only bounds the wait.
  for (auto until = std::chrono::steady_clock::now() + test::kGenerousWait;
       taken().size() < 10 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto asleep = taken();
  ASSERT_GE(asleep.size(), 10u);
  for (const auto& p : asleep) EXPECT_EQ(p["asleep"], true);
  EXPECT_TRUE(fake.calls("nvidia-smi").empty());
  EXPECT_FALSE(fs::exists(fake.dir() / "nvml.log"));

  fs::create_directories(machine.path() / "proc/3120/fd");
  fs::create_symlink("/dev/nvidia0", machine.path() / "proc/3120/fd/23");
  std::ofstream(machine.path() / "sys/bus/pci/drivers/nvidia/0000:01:00.0/power/runtime_status") << "active\n";
  size_t changed_at = taken().size();
  // The sample already under way when the game started may still be an asleep one; the next is not.
  std::vector<Json> after;
  for (auto until = std::chrono::steady_clock::now() + test::kGenerousWait;
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto all = taken();
    after.assign(all.begin() + static_cast<std::ptrdiff_t>(changed_at), all.end());
    if (!after.empty() && after.back()["asleep"] == false) break;
  }
  ASSERT_FALSE(after.empty());
  EXPECT_LE(after.size(), 2u);
  EXPECT_EQ(after.back()["asleep"], false);
  EXPECT_EQ(after.back()["gpu"]["name"], "NVIDIA GeForce RTX 4070 SUPER");
}

}  // namespace
}  // namespace rig
