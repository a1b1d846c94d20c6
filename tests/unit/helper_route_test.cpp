// The passwordless route end to end: the backend runs `sudo -n HELPER ...`, the helper (its test
// build, which looks for tools in a directory the test names) runs the fake nvidia-smi and
// nvidia-settings, and the next status read shows the change. Run as root, sudo hands the helper
// the unprivileged user 65534 as its caller, so nvidia-settings really runs as that user.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "control/control.hpp"
#include "host/seams.hpp"
#include "rig_test.hpp"

#ifdef RIG_HELPER_TESTBUILD

namespace rig {
namespace {

using test::FakeTools;
using test::TempDir;
using Calls = std::vector<std::vector<std::string>>;

constexpr uid_t kNobody = 65534;
bool as_root() { return ::geteuid() == 0; }

class HelperRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = host::seams();
    host::seams().helper_path = RIG_HELPER_TESTBUILD;
    host::seams().legacy_helper_path = "/nonexistent";
    host::seams().root_override = false;
    const std::string caller = std::to_string(as_root() ? kNobody : ::getuid());
    // sudo as it behaves for a user the drop-in allows: no prompt, SUDO_UID set; "-l" lists.
    fake_.script("sudo",
                 "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; printf '\\n'; } >>\"$FAKE_DIR/sudo.log\"\n"
                 "[ \"$1\" = -n ] || exit 1\nshift\n"
                 "if [ \"$1\" = -l ]; then echo \"$2\"; exit 0; fi\n"
                 "SUDO_UID=" + caller + " exec \"$@\"");
    // The helper clears its environment, so its tools carry the fake directory themselves.
    for (const char* tool : {"nvidia-smi", "nvidia-settings"}) {
      fake_.write("tools/" + std::string(tool),
                  "#!/bin/sh\nFAKE_DIR='" + fake_.dir().string() + "' exec '" + RIG_FAKES_DIR + "/" + tool +
                      "' \"$@\"\n");
      std::filesystem::permissions(fake_.dir() / "tools" / tool,
                                   std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                       std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                       std::filesystem::perms::others_exec);
    }
    fake_.env().set("RIG_HELPER_TEST_TOOL_DIR", (fake_.dir() / "tools").string());
    fake_.env().set("DISPLAY", ":0");
    fake_.env().set("HOME", home_.path().string());
    auto xauth = home_.write(".Xauthority", "cookie");
    fake_.env().set("XAUTHORITY", xauth.string());
    if (as_root()) {
      // The caller's nvidia-settings writes its logs and the card's state here.
      ASSERT_EQ(::chown(fake_.dir().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chmod(fake_.dir().c_str(), 0755), 0);
      for (const char* log : {"nvidia-settings.log", "nvidia-settings.env", "nvidia-settings.ids"}) {
        auto path = fake_.write(log, "");
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
      }
      ASSERT_EQ(::chown(home_.path().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chown(xauth.c_str(), kNobody, kNobody), 0);
    }
  }
  void TearDown() override { host::seams() = saved_; }

  Calls smi_writes() const {
    Calls writes;
    for (auto& call : fake_.calls("nvidia-smi")) {
      if (call.size() >= 4 && call[0] == "-i" && call[2].rfind("--", 0) != 0) writes.push_back(call);
    }
    return writes;
  }
  Calls settings_writes() const {
    Calls writes;
    for (auto& call : fake_.calls("nvidia-settings")) {
      if (!call.empty() && call[0] == "-a") writes.push_back(call);
    }
    return writes;
  }

  FakeTools fake_;
  TempDir home_;
  host::Seams saved_;
};

TEST_F(HelperRoute, PowerAndClockLockGoThroughTheHelper) {
  auto status = gpu_control();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_TRUE(status->passwordless);

  ASSERT_TRUE(set_power_limit(262.7).has_value());
  ASSERT_TRUE(set_clock_lock(1400, 2600).has_value());
  EXPECT_EQ(smi_writes(), (Calls{{"-i", "0", "-pl", "263"}, {"-i", "0", "-lgc", "1400,2600"}}));
  EXPECT_TRUE(fake_.calls("pkexec").empty());
  EXPECT_EQ(fake_.calls("sudo"), (Calls{{"-n", "-l", RIG_HELPER_TESTBUILD},
                                        {"-n", RIG_HELPER_TESTBUILD, "power", "263"},
                                        {"-n", RIG_HELPER_TESTBUILD, "clock-lock", "1400", "2600"}}));
  EXPECT_EQ(gpu_control()->power_limit_w, 263.0);

  // A fractional range: the slider's lowest value is sent as the lowest whole watt inside it,
  // which the helper accepts.
  fake_.write("gpu.state", "power_min=174.5\npower_max=263.5\n");
  ASSERT_TRUE(set_power_limit(174.5).has_value());
  EXPECT_EQ(smi_writes().back(), (std::vector<std::string>{"-i", "0", "-pl", "175"}));
}

TEST_F(HelperRoute, SettingsWritesAndTheHelpersRefusal) {
  ASSERT_TRUE(set_clock_offsets(150, 1000).has_value());
  ASSERT_TRUE(set_fan_control(true, 65).has_value());
  auto status = gpu_control();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->core_offset_mhz, 150);
  EXPECT_EQ(status->memory_offset_mhz, 1000);
  EXPECT_EQ(status->fan_target_pct, 65u);
  EXPECT_EQ(status->fan_manual, true);

  // A tool failure comes back through the helper's "ERROR:" line and fails the write.
  fake_.error("nvidia-smi", "Setting power limit is not supported for GPU 00000000:01:00.0.\n", "power-limit");
  fake_.exit_code("nvidia-smi", 3, "power-limit");
  auto refused = set_power_limit(200.0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("not supported"), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().rfind("GPU control failed: ", 0), 0u) << refused.error();
  EXPECT_EQ(gpu_control()->power_limit_w, 250.0);
  EXPECT_TRUE(fake_.calls("pkexec").empty());
}

// A two-fan card beside a second GPU: the helper finds GPU 0's fans itself and sets both.
TEST_F(HelperRoute, ManualFanTargetReachesEveryFanOfGpu0) {
  fake_.write("gpu.state", "gpu_count=2\ngpu0_fans='0 1'\ngpu1_fans=2\n");
  if (as_root()) ASSERT_EQ(::chmod((fake_.dir() / "gpu.state").c_str(), 0666), 0);
  ASSERT_TRUE(set_fan_control(true, 70).has_value());
  EXPECT_EQ(settings_writes(), (Calls{{"-a", "[gpu:0]/GPUFanControlState=1", "-a", "[fan:0]/GPUTargetFanSpeed=70",
                                       "-a", "[fan:1]/GPUTargetFanSpeed=70"}}));
  auto status = gpu_control();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->settings_available) << status->settings_error.value_or("");
  EXPECT_EQ(status->fan_target_pct, 70u);
  if (as_root()) {
    // The helper's nvidia-settings runs (the fan listing and the write) were the caller's.
    std::ifstream ids(fake_.dir() / "nvidia-settings.ids");
    std::string line;
    int helper_runs = 0;
    while (std::getline(ids, line)) {
      if (line == "[65534][65534]") ++helper_runs;
      else EXPECT_EQ(line.rfind("[0]", 0), 0u) << line;  // the app's own status reads
    }
    EXPECT_EQ(helper_runs, 2);
  }
}

}  // namespace
}  // namespace rig

#endif
