// The passwordless route end to end: the backend runs `sudo -n HELPER ...`, the helper (its test
// build, which looks for tools in a directory the test names) runs the fake nvidia-smi and
// nvidia-settings, and the next status read shows the change.
#include <unistd.h>

#include <gtest/gtest.h>

#include "control/control.hpp"
#include "host/seams.hpp"
#include "rig_test.hpp"

#ifdef RIG_HELPER_TESTBUILD

namespace rig {
namespace {

using test::FakeTools;
using test::TempDir;

class HelperRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = host::seams();
    host::seams().helper_path = RIG_HELPER_TESTBUILD;
    host::seams().legacy_helper_path = "/nonexistent";
    host::seams().root_override = false;
    // sudo as it behaves for a user the drop-in allows: no prompt, SUDO_UID set.
    fake_.script("sudo",
                 "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; printf '\\n'; } >>\"$FAKE_DIR/sudo.log\"\n"
                 "[ \"$1\" = -n ] || exit 1\nshift\nSUDO_UID=$(/usr/bin/id -u) exec \"$@\"");
    // The helper clears its environment, so its tools carry the fake directory themselves.
    for (const char* tool : {"nvidia-smi", "nvidia-settings"}) {
      fake_.write("tools/" + std::string(tool),
                  "#!/bin/sh\nFAKE_DIR='" + fake_.dir().string() + "' exec '" + RIG_FAKES_DIR + "/" + tool +
                      "' \"$@\"\n");
      std::filesystem::permissions(fake_.dir() / "tools" / tool, std::filesystem::perms::owner_all);
    }
    fake_.env().set("RIG_HELPER_TEST_TOOL_DIR", (fake_.dir() / "tools").string());
    fake_.env().set("DISPLAY", ":0");
    fake_.env().set("HOME", home_.path().string());
    fake_.env().set("XAUTHORITY", home_.write(".Xauthority", "cookie").string());
  }
  void TearDown() override { host::seams() = saved_; }

  std::vector<std::vector<std::string>> smi_writes() const {
    std::vector<std::vector<std::string>> writes;
    for (auto& call : fake_.calls("nvidia-smi")) {
      if (call.size() >= 4 && call[0] == "-i" && call[2].rfind("--", 0) != 0) writes.push_back(call);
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
  EXPECT_EQ(smi_writes(), (std::vector<std::vector<std::string>>{{"-i", "0", "-pl", "263"},
                                                                 {"-i", "0", "-lgc", "1400,2600"}}));
  EXPECT_TRUE(fake_.calls("pkexec").empty());
  auto sudo = fake_.calls("sudo");
  ASSERT_EQ(sudo.size(), 2u);
  EXPECT_EQ(sudo[0], (std::vector<std::string>{"-n", RIG_HELPER_TESTBUILD, "power", "263"}));
  EXPECT_EQ(gpu_control()->power_limit_w, 263.0);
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
}

}  // namespace
}  // namespace rig

#endif
