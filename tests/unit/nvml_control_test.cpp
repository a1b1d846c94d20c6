// Fans and clock offsets through NVML, against the fake NVML library on the shared fake GPU
// state: the status read without a display, the in-process writes of an app running as root
// (range checks, read-back, undo), and the route through the helper installed for pkexec.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control_fixture.hpp"

namespace rig {
namespace {

class NvmlControl : public ControlTest {
 protected:
  NvmlControl() {
    host::seams().nvml_library = RIG_FAKE_NVML;
    fakes.env().unset("DISPLAY");  // NVML needs none
  }
  static std::string old_driver() {
    return (std::filesystem::path(RIG_FAKE_NVML).parent_path() / "old-driver" / "libnvidia-ml.so.1").string();
  }
  // The NVML entry points called so far, in order.
  std::vector<std::string> nvml_calls() const {
    std::vector<std::string> calls;
    std::ifstream in(fakes.dir() / "nvml.log");
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }
  bool nvml_called(const std::string& name) const {
    auto calls = nvml_calls();
    return std::find(calls.begin(), calls.end(), name) != calls.end();
  }
  std::string state() const {
    std::ifstream in(fakes.dir() / "gpu.state");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool state_has(const std::string& assignment) const { return state().find(assignment + "\n") != std::string::npos; }
  void install_pkexec_helper() { host::seams().pkexec_helper_path = fake_helper(); }
  bool no_other_route_ran() const {
    return fakes.calls("nvidia-settings").empty() && fakes.calls("pkexec").empty() && fakes.calls("sudo").empty();
  }
};

TEST_F(NvmlControl, StatusReadsFanAndOffsetsWithoutADisplay) {
  set_root(true);
  gpu_state("gpu0_fans='0 1'\nfan_state=1\nfan_target=64\ncore_offset=-150\nmem_offset=1000\n"
            "nvml_fan_min='25'\nnvml_core_min='-200'\nnvml_core_max='600'\nnvml_mem_min='-1000'\nnvml_mem_max='3000'\n");
  auto status = gpu_control();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->settings_available);
  EXPECT_EQ(status->settings_error, std::nullopt);
  EXPECT_FALSE(status->display_available);
  EXPECT_EQ(status->fan_manual, true);
  EXPECT_EQ(status->fan_target_pct, 64u);
  EXPECT_EQ(status->core_offset_mhz, -150);
  EXPECT_EQ(status->memory_offset_mhz, 1000);
  Json j = to_json(*status);
  EXPECT_EQ(j["fanRangePct"], Json::parse(R"({"min":25,"max":100})"));
  EXPECT_EQ(j["coreOffsetRangeMhz"], Json::parse(R"({"min":-200,"max":600})"));
  EXPECT_EQ(j["memoryOffsetRangeMhz"], Json::parse(R"({"min":-1000,"max":3000})"));
  EXPECT_TRUE(fakes.calls("nvidia-settings").empty());
  EXPECT_TRUE(nvml_called("nvmlDeviceGetClockOffsets"));

  // A driver between 520 and 555: the older offset calls, and their ranges.
  gpu_state("mem_offset=500\nnvml_fail_nvmlDeviceGetClockOffsets='13'\nnvml_mem_max='2000'\n");
  status = gpu_control();
  EXPECT_EQ(status->memory_offset_mhz, 500);
  EXPECT_EQ(to_json(*status)["memoryOffsetRangeMhz"], Json::parse(R"({"min":-2000,"max":2000})"));
  EXPECT_TRUE(nvml_called("nvmlDeviceGetMemClkVfOffset"));
}

TEST_F(NvmlControl, StatusNeedsAWriteRouteAndFallsBackToNvidiaSettings) {
  // Read, but nothing here could write them.
  auto status = gpu_control();
  EXPECT_FALSE(status->settings_available);
  EXPECT_EQ(status->settings_error,
            "Fan and clock changes need administrator rights: install the Quorvanel Ziv helper, or polkit (pkexec) "
            "with the helper installed with the app.");
  EXPECT_EQ(status->core_offset_mhz, std::nullopt);
  EXPECT_EQ(to_json(*status)["fanRangePct"], Json::parse(R"({"min":30,"max":100})"));

  // pkexec with the helper installed with the app is a write route; so is the sudo helper.
  install_pkexec_helper();
  EXPECT_TRUE(gpu_control()->settings_available);
  host::seams().pkexec_helper_path = "/nonexistent";
  install_helper();
  EXPECT_TRUE(gpu_control()->settings_available);

  // An older driver without the calls: nvidia-settings as today, and its message.
  host::seams().nvml_library = old_driver();
  status = gpu_control();
  EXPECT_FALSE(status->settings_available);
  EXPECT_EQ(status->settings_error, "Fan and clock controls need an X11 or XWayland display (DISPLAY is not set).");
  EXPECT_EQ(to_json(*status)["fanRangePct"], nullptr);
  fakes.env().set("DISPLAY", ":0");
  status = gpu_control();
  EXPECT_TRUE(status->settings_available);
  EXPECT_FALSE(fakes.calls("nvidia-settings").empty());
}

TEST_F(NvmlControl, RootWritesEveryFanInProcessAndUndoesAFailure) {
  set_root(true);
  gpu_state("gpu0_fans='0 1 2'\n");
  ASSERT_TRUE(set_fan_control(true, 55));
  for (const char* key : {"fan", "nvml_fan1", "nvml_fan2"}) {
    EXPECT_TRUE(state_has(std::string(key) + "_state='1'")) << key;
    EXPECT_TRUE(state_has(std::string(key) + "_target='55'")) << key;
  }
  EXPECT_EQ(gpu_control()->fan_target_pct, 55u);
  ASSERT_TRUE(set_fan_control(false, std::nullopt));
  for (const char* key : {"fan", "nvml_fan1", "nvml_fan2"}) EXPECT_TRUE(state_has(std::string(key) + "_state='0'"));
  EXPECT_TRUE(no_other_route_ran());

  // The second fan fails: every fan goes back to automatic control.
  gpu_state("gpu0_fans='0 1 2'\nnvml_fail_nvmlDeviceSetFanSpeed_v2_1='999'\n");
  auto failed = set_fan_control(true, 70);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Could not set fan 1 of GPU 0: Fake NVML error (NVML code 999); every fan of GPU 0 was returned to "
            "automatic control.");
  for (const char* key : {"fan", "nvml_fan1", "nvml_fan2"}) EXPECT_TRUE(state_has(std::string(key) + "_state='0'"));

  // The driver's own range narrows the fixed one; refused before anything changes.
  gpu_state("nvml_fan_min='45'\n");
  EXPECT_EQ(set_fan_control(true, 40).error(), "Fan target must be between 45% and 100% on this GPU.");
  EXPECT_EQ(gpu_control()->fan_manual, false);

  // Refused for lack of permission: an error, not a quiet change of route.
  gpu_state("nvml_euid='1000'\n");
  EXPECT_EQ(set_fan_control(true, 60).error(),
            "Could not set fan 0 of GPU 0: Fake NVML error (NVML code 4); returning the fans to automatic control "
            "also failed (fan 0: Fake NVML error (NVML code 4)).");
  EXPECT_TRUE(no_other_route_ran());
}

TEST_F(NvmlControl, RootWritesOffsetsInProcessAndRestoresTheCore) {
  set_root(true);
  gpu_state("core_offset=50\nnvml_offset_step='8'\n");
  ASSERT_TRUE(set_clock_offsets(465, 1000));
  auto status = gpu_control();
  EXPECT_EQ(status->core_offset_mhz, 464);  // the driver's step
  EXPECT_EQ(status->memory_offset_mhz, 1000);
  EXPECT_TRUE(nvml_called("nvmlDeviceSetClockOffsets"));

  // The memory offset fails after the core was set: the core goes back.
  gpu_state("core_offset=50\nmem_offset=200\nnvml_fail_nvmlDeviceSetClockOffsets_2='999'\n");
  auto failed = set_clock_offsets(300, 1500);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Could not set the memory clock offset: Fake NVML error (NVML code 999); the core offset was restored "
            "to +50 MHz.");
  EXPECT_TRUE(state_has("core_offset='50'"));
  EXPECT_TRUE(state_has("mem_offset='200'"));

  // The driver's range, and the older calls of a 520-550 driver.
  gpu_state("nvml_core_max='500'\n");
  EXPECT_EQ(set_clock_offsets(600, 0).error(), "Core offset must be between -1000 and 500 MHz on this GPU.");
  gpu_state("nvml_fail_nvmlDeviceGetClockOffsets='13'\n");
  ASSERT_TRUE(set_clock_offsets(-100, 800));
  EXPECT_TRUE(nvml_called("nvmlDeviceSetGpcClkVfOffset"));
  EXPECT_TRUE(nvml_called("nvmlDeviceSetMemClkVfOffset"));
  EXPECT_TRUE(state_has("core_offset='-100'") && state_has("mem_offset='800'"));

  // Reset as root: offsets to zero and every fan on automatic control, in-process.
  gpu_state("gpu0_fans='0 1'\ncore_offset=100\nmem_offset=400\nfan_state=1\nnvml_fan1_state='1'\n");
  ASSERT_TRUE(reset_gpu_tuning());
  EXPECT_TRUE(state_has("core_offset='0'") && state_has("mem_offset='0'"));
  EXPECT_TRUE(state_has("fan_state='0'") && state_has("nvml_fan1_state='0'"));
  EXPECT_TRUE(no_other_route_ran());
}

TEST_F(NvmlControl, OlderDriverAsRootRunsNvidiaSettings) {
  set_root(true);
  host::seams().nvml_library = old_driver();
  fakes.env().set("DISPLAY", ":0");
  ASSERT_TRUE(set_clock_offsets(100, 200));
  EXPECT_EQ(fakes.calls("nvidia-settings").back(),
            (std::vector<std::string>{"-a", "[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=100", "-a",
                                      "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=200"}));
}

TEST_F(NvmlControl, WithoutTheSudoRulePkexecRunsTheInstalledHelper) {
  install_pkexec_helper();
  ASSERT_TRUE(set_fan_control(true, 60));
  ASSERT_TRUE(set_clock_offsets(100, 200));
  EXPECT_EQ(fakes.calls("pkexec"),
            (Calls{{fake_helper(), "fan", "60"}, {fake_helper(), "offsets", "100", "200"}}));
  fakes.env().set("DISPLAY", ":0");
  ASSERT_TRUE(reset_gpu_tuning());
  auto calls = fakes.calls("pkexec");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2], (std::vector<std::string>{fake_helper(), "reset", ":0", xauth, home.path().string()}));
  EXPECT_EQ(calls[3], (std::vector<std::string>{fake_helper(), "clock-unlock"}));
  EXPECT_TRUE(fakes.calls("nvidia-settings").empty());
  EXPECT_TRUE(state_has("core_offset='0'"));

  // The prompt dismissed: pkexec's word is the answer.
  fakes.error("pkexec", "Error executing command as another user: Request dismissed\n");
  fakes.exit_code("pkexec", 126);
  EXPECT_EQ(set_fan_control(false, std::nullopt).error(),
            "GPU control failed: Error executing command as another user: Request dismissed");

  // A driver without the NVML calls: nvidia-settings as this user, no prompt.
  fakes.clear_calls("pkexec");
  host::seams().nvml_library = old_driver();
  ASSERT_TRUE(set_fan_control(false, std::nullopt));
  EXPECT_TRUE(fakes.calls("pkexec").empty());
  EXPECT_EQ(fakes.calls("nvidia-settings").back(), (std::vector<std::string>{"-a", "[gpu:0]/GPUFanControlState=0"}));
}

}  // namespace
}  // namespace rig
