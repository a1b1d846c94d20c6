// The NVML route against the nvidia-smi route: one table of GPU states, each read by
// rig-invoke once with the fake NVML library and once with NVML off, both answering from the
// same fake GPU state. The replies must be byte-identical, and the NVML route must not start
// nvidia-smi unless NVML cannot give the reading (then nvidia-smi's answer stands).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/common.hpp"
#include "rig_test.hpp"

namespace rig {
namespace {

using test::FakeTools;

struct GpuCase {
  const char* label;
  const char* state;  // lines of tests/fakes/gpu_state.sh assignments; empty for the defaults
  // Commands whose NVML route is expected to fall back to nvidia-smi.
  std::vector<std::string> falls_back;
};

const std::vector<std::string> kCommands = {"gpu_snapshot", "gpu_processes", "gpu_control"};

const std::vector<GpuCase> kCases = {
    {"defaults", "", {}},
    {"odd figures",
     "name='NVIDIA GeForce RTX 3060 Laptop GPU'\npower_draw='7.05'\npower_limit='137.50'\n"
     "power_default='80.00'\npower_min='1.00'\npower_max='140.00'\npersistence='Enabled'\n"
     "temperature='0'\nutilization='100'\nmemory_total='6144'\nmemory_used='0'\nfan_speed='104'\n",
     {}},
    // A laptop card: no fan, no power reading, no limits to set.
    {"unsupported fields",
     "fan_speed='[N/A]'\npower_draw='[Not Supported]'\npower_limit='[Not Supported]'\n"
     "power_default='[Not Supported]'\npower_min='[N/A]'\npower_max='[N/A]'\n"
     "persistence='[N/A]'\npcie_gen='[Not Supported]'\nmax_clock='[N/A]'\n"
     // Memory comes in one call: a GPU sharing system memory has neither figure.
     "memory_total='[N/A]'\nmemory_used='[N/A]'\n",
     {}},
    // MIG mode: no utilisation and no per-process memory.
    {"MIG-style N/A",
     "name='NVIDIA A100-SXM4-40GB'\nutilization='[N/A]'\nclock_memory='[N/A]'\n"
     "processes='101, /opt/train/bin/python3, [N/A]\n2002, /usr/bin/ffmpeg, [N/A]'\n",
     {}},
    {"no compute process", "processes=''\n", {}},
    // Two GPUs: GPU 0 is read; the processes are listed once.
    {"second GPU", "gpu_count=2\ngpu1_fans=1\n", {}},
    {"process names as printed",
     "processes='7, /opt/My Game/bin/game.x86_64, 512\n8, /opt/a,b/tool, 64\n9, [N/A], 3'\n", {}},
    // Failures other than "not supported": the reading goes to nvidia-smi.
    {"failing temperature call", "temperature='!999'\n", {"gpu_snapshot"}},
    {"failing process list", "processes='!999'\n", {"gpu_processes"}},
    {"lost GPU", "gpu_lost=1\n", {"gpu_snapshot", "gpu_processes", "gpu_control"}},
    {"no GPU", "gpu_count=0\n", {"gpu_snapshot", "gpu_processes", "gpu_control"}},
};

test::InvokeResult run(const std::string& nvml, const std::string& command) {
  return test::invoke({"--seam", "nvml=" + nvml, "--seam",
                       std::string("sys=") + RIG_FIXTURES_DIR + "/power/desktop/sys", "--seam", "root=0",
                       "--seam", "helper=/nonexistent", "--seam", "legacy-helper=/nonexistent", "--seam",
                       "pkexec-helper=/nonexistent", command});
}

// What nvidia-smi alone answers: the fan and offset fields (and the driver's ranges, which only
// NVML reports) come from another reading, compared by the control tests.
std::string smi_part(const std::string& command, const std::string& reply) {
  if (command != "gpu_control" || reply.empty() || reply[0] != '{') return reply;
  auto j = Json::parse(reply);
  for (const char* key : {"fanManual", "fanTargetPct", "coreOffsetMhz", "memoryOffsetMhz", "settingsAvailable",
                          "settingsError", "fanRangePct", "coreOffsetRangeMhz", "memoryOffsetRangeMhz"}) {
    j.erase(key);
  }
  return j.dump();
}

TEST(NvmlRoute, GivesTheSameRecordsAsNvidiaSmi) {
  for (const auto& c : kCases) {
    FakeTools fake;
    if (*c.state) fake.write("gpu.state", c.state);
    for (const auto& command : kCommands) {
      SCOPED_TRACE(std::string(c.label) + ": " + command);
      auto smi = run("off", command);
      ASSERT_FALSE(fake.calls("nvidia-smi").empty());
      fake.clear_calls("nvidia-smi");
      std::filesystem::remove(fake.dir() / "nvml.log");

      auto nvml = run(RIG_FAKE_NVML, command);
      EXPECT_EQ(smi_part(command, nvml.out), smi_part(command, smi.out));
      EXPECT_EQ(nvml.exit_code, smi.exit_code);
      EXPECT_TRUE(std::filesystem::exists(fake.dir() / "nvml.log"));
      bool fell_back = !fake.calls("nvidia-smi").empty();
      bool expected = std::find(c.falls_back.begin(), c.falls_back.end(), command) != c.falls_back.end();
      EXPECT_EQ(fell_back, expected);
      fake.clear_calls("nvidia-smi");
    }
  }
}

// The table's figures really differ from case to case (it is not comparing two empty replies).
TEST(NvmlRoute, TableReadsWhatTheStateSays) {
  FakeTools fake;
  fake.write("gpu.state", kCases[3].state);
  auto snapshot = run(RIG_FAKE_NVML, "gpu_snapshot");
  EXPECT_EQ(snapshot.out,
            R"({"name":"NVIDIA A100-SXM4-40GB","driver":"620.73.04","memoryTotalMb":12227,"memoryUsedMb":1850,)"
            R"("temperatureC":46.0,"utilizationPct":null,"powerW":54.32,"fanPct":31.0,"pcieGen":5,)"
            R"("pcieWidth":16,"coreClockMhz":2580,"memClockMhz":null})"
            "\n");
  auto processes = run(RIG_FAKE_NVML, "gpu_processes");
  EXPECT_EQ(processes.out,
            R"([{"pid":"101","name":"/opt/train/bin/python3","memoryMb":0},)"
            R"({"pid":"2002","name":"/usr/bin/ffmpeg","memoryMb":0}])"
            "\n");
  fake.write("gpu.state", "gpu_lost=1\n");
  auto lost = run(RIG_FAKE_NVML, "gpu_snapshot");
  EXPECT_EQ(lost.exit_code, 1);
  EXPECT_EQ(lost.out,
            "\"nvidia-smi failed: Unable to determine the device handle for GPU0000:01:00.0: GPU is lost.  "
            "Reboot the system to recover this GPU\"\n");
  EXPECT_TRUE(fake.calls("nvidia-smi").size() > 0);
}

// Writes still go through nvidia-smi; the next NVML reading shows them.
TEST(NvmlRoute, ReadsBackAWrite) {
  FakeTools fake;
  auto set = test::invoke({"--seam", "nvml=" + std::string(RIG_FAKE_NVML), "--seam", "root=1", "--seam",
                           "helper=/nonexistent", "--seam", "legacy-helper=/nonexistent", "set_power_limit",
                           R"({"limit":200})"});
  EXPECT_EQ(set.out, "null\n") << set.err;
  auto calls = fake.calls("nvidia-smi");
  ASSERT_EQ(calls.size(), 1u);  // the write; its range check read NVML
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-i", "0", "-pl", "200"}));
  auto control = run(RIG_FAKE_NVML, "gpu_control");
  EXPECT_NE(control.out.find(R"("powerLimitW":200.0,)"), std::string::npos) << control.out;
}

// vary=1 moves the live figures with every reading, by the same rules on both routes. Each
// rig-invoke is a process of its own, so each route's first reading is compared.
TEST(NvmlRoute, VaryingFiguresMoveAlikeOnBothRoutes) {
  FakeTools fake;
  fake.write("gpu.state", "vary=1\n");
  auto first = run("off", "gpu_snapshot");
  auto nvml = run(RIG_FAKE_NVML, "gpu_snapshot");
  EXPECT_EQ(nvml.out, first.out);
  auto second = run("off", "gpu_snapshot");
  EXPECT_NE(second.out.find(R"("memoryUsedMb":1887,"temperatureC":47.0,"utilizationPct":46.0,"powerW":61.1,"fanPct":32.0,)"),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find(R"("coreClockMhz":2565,"memClockMhz":10503})"), std::string::npos) << second.out;
}

TEST(NvmlRoute, MissingLibraryOrOffRunsNvidiaSmi) {
  FakeTools fake;
  for (const char* nvml : {"off", "/nonexistent/libnvidia-ml.so.1", ""}) {
    auto r = run(nvml, "gpu_snapshot");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(fake.calls("nvidia-smi").size(), 1u) << nvml;
    fake.clear_calls("nvidia-smi");
  }
  EXPECT_FALSE(std::filesystem::exists(fake.dir() / "nvml.log"));
}

}  // namespace
}  // namespace rig
