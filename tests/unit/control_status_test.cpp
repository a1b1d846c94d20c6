/*
 * Checks the read side of GPU control: the parsers for nvidia-smi's CSV line, nvidia-settings'
 * terse answers and its verbose GPU listing, and the gpu_control record built from them. Parser
 * tests feed literal text; fixture tests run gpu_control against fake tools driven by gpu.state
 * and canned outputs, then inspect the argument lists the fakes recorded. An nvidia-smi failure
 * fails the read, while an nvidia-settings failure only empties the fan and clock fields and sets
 * settingsError. settings_env is checked for how it picks DISPLAY, the authority file and HOME.
 */
#include <optional>

#include "control_fixture.hpp"
#include "host/process.hpp"

namespace rig {
namespace {

TEST(ControlParse, NvidiaSmiControlLine) {
  // Blank and whitespace-only lines before the data are skipped, and only the first data line
  // counts: the second GPU's line changes no field.
  auto two_gpus = parse_control_output(
      "\n  \nNVIDIA GeForce RTX 5070, 263.00, 250.00, 175.00, 263.00, Enabled, 0, 3105\n"
      "Other GPU, 1, 2, 3, 4, Disabled, 5, 6\n");
  ASSERT_TRUE(two_gpus) << two_gpus.error();
  EXPECT_EQ(two_gpus->name, "NVIDIA GeForce RTX 5070");
  EXPECT_EQ(two_gpus->power_limit_w, 263.0);
  EXPECT_EQ(two_gpus->power_default_w, 250.0);
  EXPECT_EQ(two_gpus->power_min_w, 175.0);
  EXPECT_EQ(two_gpus->power_max_w, 263.0);
  EXPECT_EQ(two_gpus->persistence_enabled, true);
  EXPECT_EQ(two_gpus->fan_speed_pct, 0.0);
  EXPECT_EQ(two_gpus->max_graphics_clock_mhz, 3105u);

  // Each unreadable field becomes empty on its own instead of failing the parse: "[N/A]", a word,
  // an empty field, lowercase "enabled" and the decimal "3105.0" for an integer clock. A ninth
  // field is accepted; only too few fields are refused.
  auto unreadable = parse_control_output("GPU, [N/A], [N/A], abc, , enabled, [N/A], 3105.0, extra\n");
  ASSERT_TRUE(unreadable) << unreadable.error();
  EXPECT_EQ(unreadable->power_limit_w, std::nullopt);
  EXPECT_EQ(unreadable->power_default_w, std::nullopt);
  EXPECT_EQ(unreadable->power_min_w, std::nullopt);
  EXPECT_EQ(unreadable->power_max_w, std::nullopt);
  EXPECT_EQ(unreadable->persistence_enabled, std::nullopt);
  EXPECT_EQ(unreadable->fan_speed_pct, std::nullopt);
  EXPECT_EQ(unreadable->max_graphics_clock_mhz, std::nullopt);
  // Persistence is true for "Enabled", false for "Disabled", and empty for any other spelling, as
  // "enabled" above shows.
  EXPECT_EQ(parse_control_output("G, 1, 2, 3, 4, Disabled, 5, 6")->persistence_enabled, false);

  // Seven fields are refused. The quoted line keeps its leading space but not the trailing
  // carriage return and newline.
  EXPECT_EQ(parse_control_output(" GPU, 1, 2, 3, 4, Enabled, 5\r\n").error(),
            "Unexpected nvidia-smi control output:  GPU, 1, 2, 3, 4, Enabled, 5");
  // Input with no non-blank line at all gives the no-GPU message rather than the unexpected-output
  // one.
  EXPECT_EQ(parse_control_output("\n   \n\t\n").error(), "nvidia-smi did not return a GPU");
  EXPECT_EQ(parse_control_output("").error(), "nvidia-smi did not return a GPU");
}

TEST(ControlParse, NvidiaSettingsOutput) {
  // Blank lines between answers are skipped, surrounding spaces are trimmed and a trailing dot is
  // dropped, so "1000." reads as 1000 and "  1  " as fan state 1.
  auto ok = parse_settings_output("0\n\n1000.\n\n  1  \n\n45.\n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->core_offset_mhz, 0);
  EXPECT_EQ(ok->memory_offset_mhz, 1000);
  EXPECT_TRUE(ok->fan_manual);
  EXPECT_EQ(ok->fan_target_pct, 45u);

  // The offsets take the full signed 32-bit range, a leading plus sign and more than one trailing
  // dot; the fan target takes the full unsigned 32-bit range. State 0 means automatic fans.
  auto extremes = parse_settings_output("-2147483648\n+2147483647..\n0\n+4294967295\n");
  ASSERT_TRUE(extremes) << extremes.error();
  EXPECT_EQ(extremes->core_offset_mhz, -2147483648);
  EXPECT_EQ(extremes->memory_offset_mhz, 2147483647);
  EXPECT_FALSE(extremes->fan_manual);
  EXPECT_EQ(extremes->fan_target_pct, 4294967295u);

  struct Case {
    const char* text;
    const char* message;
  };
  // The first two cases have five and three non-blank lines: exactly four are required, and the
  // whole text is quoted. The others quote only the offending value as written, dot included:
  // 2147483648 is one past the signed 32-bit limit, an inner space, a lone sign and dots alone are
  // not numbers, the fan state must be 0 or 1, and the fan target must fit an unsigned 32-bit
  // value.
  const Case failures[] = {
      {"1\n2\n0\n4\n5\n", "Unexpected nvidia-settings output: 1\n2\n0\n4\n5\n"},
      {"1\n\n2\n0\n", "Unexpected nvidia-settings output: 1\n\n2\n0\n"},
      {"1\nabc.\n0\n4\n", "Unexpected nvidia-settings value: abc."},
      {"2147483648\n0\n0\n4\n", "Unexpected nvidia-settings value: 2147483648"},
      {"1 000\n0\n0\n4\n", "Unexpected nvidia-settings value: 1 000"},
      {"-\n0\n0\n4\n", "Unexpected nvidia-settings value: -"},
      {"...\n0\n0\n4\n", "Unexpected nvidia-settings value: ..."},
      {"0\n0\n2\n50\n", "Unexpected fan control state: 2"},
      {"0\n0\n-1\n50\n", "Unexpected fan control state: -1"},
      {"0\n0\n1\n-5\n", "Unexpected nvidia-settings fan value: -5"},
      {"0\n0\n1\n4294967296\n", "Unexpected nvidia-settings fan value: 4294967296"},
      // A bad fan value is reported before a bad state.
      {"0\n0\n7\nfast\n", "Unexpected nvidia-settings fan value: fast"},
  };
  for (const auto& c : failures) {
    auto r = parse_settings_output(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message);
  }
}

using ControlStatus = ControlTest;

TEST_F(ControlStatus, RecordFromTheTools) {
  // Settings not named here, such as the power limits, fan speed and card name, come from the fake
  // card's own values.
  gpu_state("fan_state=1\nfan_target=45\ncore_offset=-150\nmem_offset=1000\npersistence=Enabled\n");
  auto status = gpu_control();
  ASSERT_TRUE(status) << status.error();
  Json j = to_json(*status);
  // adminAvailable is true with no root and no helper because the fixture's fake pkexec is on the
  // PATH; passwordless stays false without the helper.
  Json expected = Json::parse(R"({
    "name":"NVIDIA GeForce RTX 4070 SUPER","powerLimitW":250.0,"powerDefaultW":250.0,
    "powerMinW":175.0,"powerMaxW":263.0,"persistenceEnabled":true,"fanSpeedPct":31.0,
    "fanManual":true,"fanTargetPct":45,"coreOffsetMhz":-150,"memoryOffsetMhz":1000,
    "coreOffsetMin":-1000,"coreOffsetMax":1000,"memoryOffsetMin":-2000,"memoryOffsetMax":6000,
    "clockLockMinMhz":210,"clockLockMaxMhz":3105,"fanMinPct":30,"fanMaxPct":100,
    "settingsAvailable":true,"settingsError":null,"adminAvailable":true,"passwordless":false,
    "displayAvailable":true,"fanRangePct":null,"coreOffsetRangeMhz":null,
    "memoryOffsetRangeMhz":null})");
  EXPECT_EQ(j, expected);
  EXPECT_EQ(j.dump(), expected.dump());  // same key order

  // Exactly one nvidia-smi run: all eight fields in one CSV query, in the order
  // parse_control_output reads them.
  EXPECT_EQ(fakes.calls("nvidia-smi"),
            (Calls{{"--query-gpu=name,power.limit,power.default_limit,power.min_limit,power.max_limit,"
                    "persistence_mode,fan.speed,clocks.max.graphics",
                    "--format=csv,noheader,nounits"}}));
  // One nvidia-settings run answers all four values; each query names [gpu:0] or [fan:0], so every
  // query gets one line, as the next test shows.
  EXPECT_EQ(fakes.calls("nvidia-settings"),
            (Calls{{"-t", "-q", "[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels", "-q",
                    "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels", "-q", "[gpu:0]/GPUFanControlState",
                    "-q", "[fan:0]/GPUTargetFanSpeed"}}));
  // A status read never asks for administrator rights.
  EXPECT_TRUE(fakes.calls("pkexec").empty());
  EXPECT_TRUE(fakes.calls("sudo").empty());
}

// Cards with several fans, machines with several GPUs: an untargeted query answers once per fan
// target or per GPU, which the four-line rule refuses; the targeted one answers once each.
TEST_F(ControlStatus, MultiFanAndMultiGpuMachinesKeepTheirControls) {
  // A recorded untargeted answer from a card with two fans is refused whole, since it has more
  // than four lines.
  auto untargeted = host::read_file(std::string(RIG_FIXTURES_DIR) + "/nvidia-settings/terse-untargeted-two-fans.txt", test::kReadBackLimit);
  ASSERT_TRUE(untargeted);
  EXPECT_EQ(parse_settings_output(*untargeted).error(), "Unexpected nvidia-settings output: " + *untargeted);

  // The line counts follow from the fake answering each untargeted query once per GPU or per fan:
  // one GPU with fans 0 and 1 gives 1+1+1+2 = 5 lines; two GPUs with three fans give 2+2+2+3 = 9.
  const std::pair<const char*, std::size_t> machines[] = {
      {"gpu0_fans='0 1'\n", 5},                                 // one card, two fans
      {"gpu_count=2\ngpu0_fans='0 1'\ngpu1_fans=2\n", 9}};     // and a second GPU with a fan
  for (auto [machine, untargeted_lines] : machines) {
    SCOPED_TRACE(machine);
    gpu_state(std::string(machine) + "fan_state=1\nfan_target=70\ncore_offset=120\n");
    // The fake answers an untargeted query the way the real tool does: five lines or more.
    auto plain = host::command_output("nvidia-settings", {"-t", "-q", "GPUGraphicsClockOffsetAllPerformanceLevels",
                                                          "-q", "GPUMemoryTransferRateOffsetAllPerformanceLevels",
                                                          "-q", "GPUFanControlState", "-q", "GPUTargetFanSpeed"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(host::split_lines(*plain).size(), untargeted_lines) << *plain;
    EXPECT_EQ(parse_settings_output(*plain).error(), "Unexpected nvidia-settings output: " + *plain);
    // Even so, gpu_control reads the controls, because its targeted queries get one line each; the
    // memory offset, not set in the state, reads 0.
    auto status = gpu_control();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->settings_available) << status->settings_error.value_or("");
    EXPECT_EQ(status->fan_manual, true);
    EXPECT_EQ(status->fan_target_pct, 70u);
    EXPECT_EQ(status->core_offset_mhz, 120);
    EXPECT_EQ(status->memory_offset_mhz, 0);
  }
}

TEST(ControlParse, FansOfGpu0) {
  // A fixture that cannot be read is turned into the text "missing" instead of stopping the test.
  auto fixture = [](const char* name) {
    return host::read_file(std::string(RIG_FIXTURES_DIR) + "/nvidia-settings/" + name, test::kReadBackLimit).value_or("missing");
  };
  // Each fixture's fans under GPU 0 come back as their numbers in order; a listing that names none
  // gives an empty list.
  EXPECT_EQ(parse_gpu0_fans(fixture("gpus-verbose-two-gpus.txt")), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(parse_gpu0_fans(fixture("gpus-verbose-no-fans.txt")), std::vector<std::uint32_t>{});
  EXPECT_EQ(parse_gpu0_fans(fixture("gpus-verbose-since-510.txt")), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(parse_gpu0_fans(fixture("gpus-verbose-errors-ahead.txt")), (std::vector<std::uint32_t>{0, 1}));
  // Connected to no fan: said in so many words, which a silent listing is not.
  EXPECT_TRUE(gpu0_without_fan(fixture("gpus-verbose-not-connected.txt")));
  for (const char* name : {"gpus-verbose-no-fans.txt", "gpus-verbose-two-gpus.txt", "gpus-verbose-since-510.txt"}) {
    EXPECT_FALSE(gpu0_without_fan(fixture(name))) << name;
  }
  // GPU 0 listed second, a fan named twice, and text that only looks like a target.
  EXPECT_EQ(parse_gpu0_fans("    [1] h:0[gpu:1] (B)\n        [0] h:0[fan:0] (Fan 0)\n"
                            "    [0] h:0[gpu:0] (A)\n        [3] h:0[fan:3] (Fan 3)\n"
                            "        [3] h:0[fan:3] (Fan 3)\n        [fan:x] [fan:4\n"),
            std::vector<std::uint32_t>{3});
  // Empty input gives an empty list rather than an error.
  EXPECT_EQ(parse_gpu0_fans(""), std::vector<std::uint32_t>{});
}

TEST_F(ControlStatus, SettingsFailuresStayInsideTheRecord) {
  // Checks that a settings failure leaves gpu_control successful: the four nvidia-settings fields
  // are empty, the message is kept, and the nvidia-smi power limit is still read.
  auto expect_unavailable = [](const Result<GpuControlStatus>& status, const std::string& message) {
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->settings_available);
    EXPECT_EQ(status->settings_error, message);
    EXPECT_EQ(status->fan_manual, std::nullopt);
    EXPECT_EQ(status->fan_target_pct, std::nullopt);
    EXPECT_EQ(status->core_offset_mhz, std::nullopt);
    EXPECT_EQ(status->memory_offset_mhz, std::nullopt);
    EXPECT_EQ(status->power_limit_w, 250.0);
  };

  // An empty DISPLAY, an unset one and one that is not valid UTF-8 all count as no display, and in
  // none of them is nvidia-settings started.
  fakes.env().set("DISPLAY", "");
  auto no_display = gpu_control();
  expect_unavailable(no_display, "Fan and clock controls need an X11 or XWayland display (DISPLAY is not set).");
  EXPECT_FALSE(no_display->display_available);
  fakes.env().unset("DISPLAY");
  expect_unavailable(gpu_control(), "Fan and clock controls need an X11 or XWayland display (DISPLAY is not set).");
  fakes.env().set("DISPLAY", "\xff:0");
  expect_unavailable(gpu_control(), "Fan and clock controls need an X11 or XWayland display (DISPLAY is not set).");
  EXPECT_TRUE(fakes.calls("nvidia-settings").empty());

  fakes.env().set("DISPLAY", ":0");
  // Five lines break the four-line rule, and the text is quoted whole; the answer is canned for
  // the fake's query runs.
  fakes.output("nvidia-settings", "0\n0\n1\n45\n0\n", "query");
  expect_unavailable(gpu_control(), "Unexpected nvidia-settings output: 0\n0\n1\n45\n0\n");

  // On exit status 1 the message is the error stream with its surrounding whitespace trimmed.
  fakes.error("nvidia-settings", "  ERROR: Unable to load info from any available system\n", "query");
  fakes.exit_code("nvidia-settings", 1, "query");
  expect_unavailable(gpu_control(), "nvidia-settings failed: ERROR: Unable to load info from any available system");

  // With the tool gone the message changes, but display_available stays true because DISPLAY is
  // still ":0".
  fakes.remove("nvidia-settings");
  auto missing = gpu_control();
  expect_unavailable(missing,
                     "nvidia-settings is not installed. Install nvidia-settings to enable fan and clock controls.");
  EXPECT_TRUE(missing->display_available);
}

// Unlike the nvidia-settings cases above, these failures make gpu_control itself return an error.
TEST_F(ControlStatus, NvidiaSmiFailureFailsTheCommand) {
  // Exit status 9 with a message on the error stream: that message, trimmed, follows "nvidia-smi
  // failed:".
  fakes.error("nvidia-smi", "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.\n",
              "control");
  fakes.exit_code("nvidia-smi", 9, "control");
  EXPECT_EQ(gpu_control().error(),
            "nvidia-smi failed: NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.");
  // A seven-field line with exit status 0 is a parse failure.
  fakes.output("nvidia-smi", "GPU, 1, 2, 3, 4, Enabled, 5\n", "control");
  fakes.exit_code("nvidia-smi", 0, "control");
  EXPECT_EQ(gpu_control().error(), "Unexpected nvidia-smi control output: GPU, 1, 2, 3, 4, Enabled, 5");
  // A missing tool is reported with the operating system's error text for a file that does not
  // exist.
  fakes.remove("nvidia-smi");
  EXPECT_EQ(gpu_control().error(), "Could not run nvidia-smi: No such file or directory (os error 2)");
}

TEST_F(ControlStatus, AdministratorRoutes) {
  struct Case {
    bool root;
    bool pkexec;
    const char* helper;  // "", "main", "legacy", "dir"
    bool admin;
    bool passwordless;
  };
  // Each row: root seam, pkexec on the PATH, where the helper sits, then the expected
  // adminAvailable and passwordless. Root or pkexec alone give admin without passwordless; the
  // helper at either path gives both; a directory at the helper path counts as no helper.
  const Case cases[] = {
      {true, false, "", true, false},     {false, true, "", true, false},
      {false, false, "", false, false},   {false, false, "main", true, true},
      {false, false, "legacy", true, true}, {false, false, "dir", false, false},
  };
  for (const auto& c : cases) {
    set_root(c.root);
    if (c.pkexec) fakes.install("pkexec");
    else fakes.remove("pkexec");
    std::string helper = c.helper;
    // Both paths are reset each round so a helper placed by an earlier row does not carry over.
    host::seams().helper_path = (home.path() / "no-helper").string();
    host::seams().legacy_helper_path = (home.path() / "no-legacy-helper").string();
    if (helper == "main") host::seams().helper_path = fake_helper();
    if (helper == "legacy") host::seams().legacy_helper_path = fake_helper();
    if (helper == "dir") host::seams().helper_path = home.path().string();
    auto status = gpu_control();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->admin_available, c.admin) << c.root << c.pkexec << helper;
    EXPECT_EQ(status->passwordless, c.passwordless) << c.root << c.pkexec << helper;
  }

  // Installed, but sudo will not run it without a password (the rule is not in force yet, or
  // was removed), or there is no sudo: not passwordless. sudo is asked without a prompt.
  set_root(false);
  host::seams().helper_path = fake_helper();
  fakes.clear_calls("sudo");
  // The check lists the helper under sudo: -l with a command asks whether sudo would run it.
  EXPECT_TRUE(gpu_control()->passwordless);
  EXPECT_EQ(fakes.calls("sudo"), (Calls{{"-n", "-l", fake_helper()}}));
  fakes.error("sudo", "sudo: a password is required\n");
  fakes.exit_code("sudo", 1);
  // adminAvailable stays true although pkexec is still removed from the last row: an installed
  // helper counts as a route even when sudo wants a password.
  auto refused = gpu_control();
  EXPECT_FALSE(refused->passwordless);
  EXPECT_TRUE(refused->admin_available);
  fakes.remove("sudo");
  EXPECT_FALSE(gpu_control()->passwordless);
}

TEST_F(ControlStatus, SettingsEnvironment) {
  // With XAUTHORITY unset, the fixture's .Xauthority in HOME is taken.
  auto env = settings_env();
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->display, ":0");
  EXPECT_EQ(env->xauthority, xauth);
  EXPECT_EQ(env->home, home.path().string());

  // XAUTHORITY wins when it names a file (through a symlink too) ...
  auto other = home.write("run/xauth-other", "cookie");
  // The symlink path itself is returned, not its target.
  std::filesystem::create_symlink(other, home.path() / "xauth-link");
  fakes.env().set("XAUTHORITY", (home.path() / "xauth-link").string());
  EXPECT_EQ(settings_env()->xauthority, (home.path() / "xauth-link").string());
  // ... and the home file is used when it names nothing or a directory.
  fakes.env().set("XAUTHORITY", (home.path() / "missing").string());
  EXPECT_EQ(settings_env()->xauthority, xauth);
  fakes.env().set("XAUTHORITY", (home.path() / "run").string());
  EXPECT_EQ(settings_env()->xauthority, xauth);

  // XAUTHORITY names a directory here, so removing the home file leaves no authority file at all.
  std::filesystem::remove(xauth);
  EXPECT_EQ(settings_env().error(),
            "Could not find the X11 authority file needed to run nvidia-settings as administrator.");

  // HOME is required even when XAUTHORITY names a file; an empty HOME is accepted and returned as
  // it is.
  fakes.env().set("XAUTHORITY", other.string());
  fakes.env().unset("HOME");
  EXPECT_EQ(settings_env().error(), "HOME is not set.");
  fakes.env().set("HOME", "");
  EXPECT_EQ(settings_env()->home, "");

  // An empty DISPLAY is refused even with the authority file found.
  fakes.env().set("DISPLAY", "");
  EXPECT_EQ(settings_env().error(), "nvidia-settings needs DISPLAY to be set.");
}

}  // namespace
}  // namespace rig
