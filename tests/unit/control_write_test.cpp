/*
 * Checks each write of GPU control and the route it takes: nvidia-smi directly as root or through
 * pkexec, the helper under sudo when it is installed and sudo runs it without a password, and
 * nvidia-settings run directly as the current user unless the helper takes it. Tests call a write,
 * compare the argument lists the fakes recorded, and often read the fake card back. Validation
 * comes before any tool runs. A silent helper failure on a clock lock falls back to pkexec; a
 * reset ignores a failed unlock but stops on a failed power step. The last test drives commands
 * through the router.
 */
#include <cmath>
#include <limits>

#include "control_fixture.hpp"
#include "host/process.hpp"

namespace rig {
namespace {

// The message nvidia-smi writes return when the app is not root, pkexec is not on the PATH and no
// helper answers.
const std::string kNoAdmin =
    "Administrator authorization is unavailable. Install polkit/pkexec to change GPU settings.";

// Filters and builders over the fakes' call logs, so each test compares only the runs it caused.
class ControlWrite : public ControlTest {
 protected:
  // The argument list of an nvidia-settings write.
  static std::vector<std::string> assign(std::vector<std::string> assignments) {
    // Puts "-a" before each assignment, in order: {"A","B"} gives {"-a","A","-a","B"}.
    std::vector<std::string> args;
    for (auto& a : assignments) {
      args.push_back("-a");
      args.push_back(a);
    }
    return args;
  }
  // nvidia-settings runs other than the status query.
  Calls settings_runs() const {
    // Status queries start with "-t"; what is kept is every write and the "-q gpus -V" fan
    // listing.
    Calls runs;
    for (auto& call : fakes.calls("nvidia-settings")) {
      if (call.empty() || call[0] != "-t") runs.push_back(call);
    }
    return runs;
  }
  // No nvidia-settings behind pkexec, ever.
  void expect_no_settings_under_pkexec() const {
    // Checks every argument of every pkexec run, so a path or a wrapped command containing the
    // name is caught too.
    for (auto& call : fakes.calls("pkexec")) {
      for (auto& arg : call) EXPECT_EQ(arg.find("nvidia-settings"), std::string::npos) << arg;
    }
  }
  // DISPLAY, authority file and HOME, in the order the helper takes them after an operation's own
  // arguments.
  std::vector<std::string> display_args() const { return {":0", xauth, home.path().string()}; }
  // nvidia-smi calls other than the status query.
  Calls smi_writes() const {
    Calls writes;
    // Device-targeted writes begin with "-i"; the status query begins with "--query-gpu".
    for (auto& call : fakes.calls("nvidia-smi")) {
      if (!call.empty() && call[0] == "-i") writes.push_back(call);
    }
    return writes;
  }
  bool nothing_ran() const {
    // True only when none of the four tools ran, which is how tests show validation came first.
    return fakes.calls("nvidia-smi").empty() && fakes.calls("pkexec").empty() && fakes.calls("sudo").empty() &&
           fakes.calls("nvidia-settings").empty();
  }
};

TEST(WholeWatts, RoundsHalvesToEven) {
  // whole_watts rounds to the nearest watt with ties to the even one: 174.5 gives 174, 263.5 gives
  // 264, 0.5 gives 0, and -0.4 gives "0" without a minus sign.
  const std::pair<double, const char*> cases[] = {
      {262.7, "263"}, {263.4, "263"}, {174.5, "174"}, {263.5, "264"}, {250.0, "250"}, {0.5, "0"}, {-0.4, "0"},
  };
  for (auto [watts, text] : cases) EXPECT_EQ(whole_watts(watts), text) << watts;
}

TEST_F(ControlWrite, PowerLimitThroughPkexecShowsInTheNextRead) {
  // 262.7 rounds to 263 and, not being root, goes through pkexec; the fake stores it, so the next
  // read shows 263.
  ASSERT_TRUE(set_power_limit(262.7));
  EXPECT_EQ(fakes.calls("pkexec"), (Calls{{"nvidia-smi", "-i", "0", "-pl", "263"}}));
  EXPECT_EQ(read_control()->power_limit_w, 263.0);
  EXPECT_TRUE(fakes.calls("sudo").empty());
}

TEST_F(ControlWrite, PowerLimitRangeIsCheckedBeforeAnythingRuns) {
  // The unrounded value is checked: 263.4 would round to 263 yet is refused, and NaN and both
  // infinities fail the range test too.
  for (double limit : {263.4, 174.9, std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(set_power_limit(limit).error(), "Power limit must be between 175 W and 263 W.") << limit;
  }
  // Both ends of the default range are accepted.
  ASSERT_TRUE(set_power_limit(175.0));
  ASSERT_TRUE(set_power_limit(263.0));
  EXPECT_EQ(fakes.calls("pkexec"),
            (Calls{{"nvidia-smi", "-i", "0", "-pl", "175"}, {"nvidia-smi", "-i", "0", "-pl", "263"}}));

  // A fractional range: the whole watts inside it are sent and named.
  gpu_state("power_min=174.5\npower_max=263.5\n");
  fakes.clear_calls("pkexec");
  // 174.0 is below 174.5 and 263.6 above 263.5; the message names the whole-watt bounds 175 and
  // 263.
  for (double limit : {174.0, 100.0, 263.6}) {
    EXPECT_EQ(set_power_limit(limit).error(), "Power limit must be between 175 W and 263 W.") << limit;
  }
  // The half-watt ends are accepted and sent as 175 and 263, the nearest whole watts inside the
  // range, not whole_watts' half-to-even 174 and 264.
  ASSERT_TRUE(set_power_limit(174.5));
  ASSERT_TRUE(set_power_limit(263.5));
  EXPECT_EQ(fakes.calls("pkexec"),
            (Calls{{"nvidia-smi", "-i", "0", "-pl", "175"}, {"nvidia-smi", "-i", "0", "-pl", "263"}}));
  gpu_state("power_min=174.2\npower_max=174.8\n");  // no whole watt inside
  // The whole-watt bounds come out reversed, 175 above 174, so every value is refused.
  EXPECT_EQ(set_power_limit(174.5).error(), "Power limit must be between 175 W and 174 W.");
  fakes.clear_calls("pkexec");
  gpu_state("");
  // An unreadable minimum is reported first; the next state replaces this one, restoring the
  // minimum so the maximum's message shows.
  gpu_state("power_min=[N/A]\npower_max=[N/A]\n");
  EXPECT_EQ(set_power_limit(200).error(), "This GPU does not expose a minimum power limit.");
  gpu_state("power_max=[N/A]\n");
  EXPECT_EQ(set_power_limit(200).error(), "This GPU does not expose a maximum power limit.");
  // None of the refusals reached pkexec.
  EXPECT_TRUE(fakes.calls("pkexec").empty());
}

TEST_F(ControlWrite, AdministratorRoutesForNvidiaSmi) {
  // Root runs nvidia-smi itself.
  set_root(true);
  // As root nvidia-smi itself runs, targeting GPU 0.
  ASSERT_TRUE(set_persistence(true));
  EXPECT_EQ(smi_writes(), (Calls{{"-i", "0", "-pm", "1"}}));
  EXPECT_TRUE(fakes.calls("pkexec").empty());
  EXPECT_EQ(read_control()->persistence_enabled, true);

  // Not root: pkexec, whose refusal comes back as its failure.
  set_root(false);
  fakes.clear_calls("nvidia-smi");
  ASSERT_TRUE(set_persistence(false));
  EXPECT_EQ(fakes.calls("pkexec"), (Calls{{"nvidia-smi", "-i", "0", "-pm", "0"}}));
  // Canned answers filed under "nvidia-smi" apply to pkexec runs of that command; exit status 126
  // with this message is reported as pkexec's failure, and the card keeps persistence off.
  fakes.error("pkexec", "Error executing command as another user: Request dismissed\n", "nvidia-smi");
  fakes.exit_code("pkexec", 126, "nvidia-smi");
  EXPECT_EQ(set_persistence(true).error(),
            "pkexec failed: Error executing command as another user: Request dismissed");
  EXPECT_EQ(read_control()->persistence_enabled, false);

  // Neither root nor pkexec.
  fakes.remove("pkexec");
  fakes.clear_calls("nvidia-smi");
  // The same message for the power limit and for the clock unlock, and no nvidia-smi write ran.
  EXPECT_EQ(set_power_limit(200).error(), kNoAdmin);
  EXPECT_EQ(clear_clock_lock().error(), kNoAdmin);
  EXPECT_TRUE(smi_writes().empty());
}

TEST_F(ControlWrite, HelperTakesEveryWriteWhenInstalled) {
  // From here every write goes through the helper under sudo, power and persistence included.
  install_helper();
  ASSERT_TRUE(set_power_limit(200.5));
  ASSERT_TRUE(set_persistence(true));
  ASSERT_TRUE(set_fan_control(true, 100));
  ASSERT_TRUE(set_fan_control(false, std::nullopt));
  ASSERT_TRUE(set_clock_offsets(-1000, 6000));
  ASSERT_TRUE(set_clock_lock(210, 210));
  ASSERT_TRUE(clear_clock_lock());
  auto d = display_args();
  // 200.5 goes out as "200", ties to even. The fan and offset operations carry the display
  // arguments because the helper runs nvidia-settings for them; the nvidia-smi operations do not.
  EXPECT_EQ(helper_calls(), (Calls{{"power", "200"},
                                   {"persistence", "1"},
                                   {"fan", "100", d[0], d[1], d[2]},
                                   {"fan-auto", d[0], d[1], d[2]},
                                   {"offsets", "-1000", "6000", d[0], d[1], d[2]},
                                   {"clock-lock", "210", "210"},
                                   {"clock-unlock"}}));
  auto sudo = fakes.calls("sudo");
  // One sudo run per write, each with "-n" so sudo never prompts, then the helper path and its
  // arguments.
  ASSERT_EQ(sudo.size(), 7u);
  EXPECT_EQ(sudo[0], (std::vector<std::string>{"-n", fake_helper(), "power", "200"}));
  EXPECT_TRUE(smi_writes().empty());
  EXPECT_TRUE(fakes.calls("nvidia-settings").size() == 0 && fakes.calls("pkexec").empty());

  // The fake helper changes the fake card, so the status read shows each write.
  auto status = gpu_control();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->power_limit_w, 200.0);
  EXPECT_EQ(status->core_offset_mhz, -1000);
  EXPECT_EQ(status->memory_offset_mhz, 6000);
  EXPECT_EQ(status->fan_manual, false);

  // An app running as root still hands nvidia-smi work to the helper, but runs nvidia-settings
  // itself: the helper runs that tool only as the user who ran sudo.
  set_root(true);
  fakes.clear_calls("helper");
  ASSERT_TRUE(set_persistence(false));
  ASSERT_TRUE(set_fan_control(false, std::nullopt));
  ASSERT_TRUE(set_clock_offsets(5, 10));
  // Only persistence, an nvidia-smi setting, went to the helper; the fan and offsets ran through
  // nvidia-settings. Turning fans back to automatic needs no fan listing, so no "-q gpus -V" run
  // appears.
  EXPECT_EQ(helper_calls(), (Calls{{"persistence", "0"}}));
  EXPECT_EQ(settings_runs(), (Calls{assign({"[gpu:0]/GPUFanControlState=0"}),
                                    assign({"[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=5",
                                            "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=10"})}));
  EXPECT_TRUE(fakes.calls("pkexec").empty());
}

TEST_F(ControlWrite, HelperResultConvention) {
  install_helper();
  // "ERROR:" anywhere counts as failure, even with exit status 0.
  fakes.output("helper", "ERROR: nvidia-smi refused the limit\n", "power");
  fakes.exit_code("helper", 0, "power");
  // The helper's output is trimmed and follows "GPU control failed:".
  EXPECT_EQ(set_power_limit(200).error(), "GPU control failed: ERROR: nvidia-smi refused the limit");
  // The error stream is preferred to standard output.
  fakes.output("helper", "partial\n", "persistence");
  fakes.error("helper", "  not permitted \n", "persistence");
  fakes.exit_code("helper", 3, "persistence");
  // "partial" on standard output is ignored because the error stream has text; the exit status is
  // 3.
  EXPECT_EQ(set_persistence(true).error(), "GPU control failed: not permitted");
  // run_control_helper itself reports sudo's refusal and a missing sudo ...
  fakes.error("sudo", "sudo: a password is required\n", "quorvanel-rig-helper");
  fakes.exit_code("sudo", 1, "quorvanel-rig-helper");
  // Canned errors filed under the helper's file name apply to sudo runs of it; sudo's own message
  // gets the same prefix as a helper failure.
  EXPECT_EQ(run_control_helper({"persistence", "1"}).error(), "GPU control failed: sudo: a password is required");
  fakes.remove("sudo");
  // With no sudo the message carries the operating system's error text.
  EXPECT_EQ(run_control_helper({"persistence", "1"}).error(),
            "Could not run the Quorvanel Ziv control helper: No such file or directory (os error 2)");
  fakes.install("sudo");
  // sudo is back, so the failure comes from the helper path alone, which names nothing.
  host::seams().helper_path = (home.path() / "none").string();
  EXPECT_EQ(run_control_helper({"clock-unlock"}).error(),
            "The Quorvanel Ziv control helper is not installed. Run the passwordless installer.");
  EXPECT_TRUE(smi_writes().empty());

  // helper_lacks_operation is true only when the text is exactly the prefix followed by nothing or
  // whitespace; any reason text, a leading space or a different case makes it false.
  for (auto [message, silent] : std::initializer_list<std::pair<const char*, bool>>{
           {"GPU control failed:", true},
           {"GPU control failed: ", true},
           {"GPU control failed: \n\t", true},
           {"GPU control failed: unknown operation", false},
           {" GPU control failed:", false},
           {"gpu control failed:", false}}) {
    EXPECT_EQ(helper_lacks_operation(message), silent) << message;
  }
}

TEST_F(ControlWrite, ClockLockFallsBackOnlyWhenTheHelperFailsSilently) {
  // A nonzero exit with no output on either stream is the silent failure that sends the lock and
  // unlock to pkexec.
  install_helper();
  fakes.exit_code("helper", 1, "clock-lock");
  fakes.exit_code("helper", 2, "clock-unlock");
  ASSERT_TRUE(set_clock_lock(1400, 1500));
  ASSERT_TRUE(clear_clock_lock());
  EXPECT_EQ(helper_calls(), (Calls{{"clock-lock", "1400", "1500"}, {"clock-unlock"}}));
  // Each helper attempt is followed by the pkexec nvidia-smi fallback: "-lgc min,max" for the lock
  // and "-rgc" for the unlock.
  EXPECT_EQ(fakes.calls("pkexec"),
            (Calls{{"nvidia-smi", "-i", "0", "-lgc", "1400,1500"}, {"nvidia-smi", "-i", "0", "-rgc"}}));

  fakes.clear_calls("pkexec");
  // Any text from the helper, on standard output or the error stream, is its answer, and no
  // fallback runs.
  fakes.output("helper", "clock locking is not supported\n", "clock-lock");
  fakes.error("helper", "unlock failed\n", "clock-unlock");
  EXPECT_EQ(set_clock_lock(1400, 1500).error(), "GPU control failed: clock locking is not supported");
  EXPECT_EQ(clear_clock_lock().error(), "GPU control failed: unlock failed");
  EXPECT_TRUE(fakes.calls("pkexec").empty());

  // The fallback's own failure is the command's.
  fakes.write("helper.clock-lock.stdout", "");
  fakes.error("pkexec", "Not authorized\n", "nvidia-smi");
  fakes.exit_code("pkexec", 127, "nvidia-smi");
  EXPECT_EQ(set_clock_lock(1400, 1500).error(), "pkexec failed: Not authorized");
}

TEST_F(ControlWrite, ClockLockWithoutHelperAndBounds) {
  // The allowed lock range is 210 to 4500 MHz inclusive, above the 3105 MHz the card reports as
  // its maximum clock; without the helper both calls go through pkexec.
  ASSERT_TRUE(set_clock_lock(210, 4500));
  ASSERT_TRUE(clear_clock_lock());
  EXPECT_EQ(fakes.calls("pkexec"),
            (Calls{{"nvidia-smi", "-i", "0", "-lgc", "210,4500"}, {"nvidia-smi", "-i", "0", "-rgc"}}));
  fakes.clear_calls("pkexec");
  fakes.clear_calls("nvidia-smi");
  const std::string message =
      "Clock lock must be between 210 and 4500 MHz, with the minimum at or below the maximum.";
  // A reversed pair, a minimum one below 210, a maximum one above 4500, and zeros all give the
  // same message.
  for (auto [min, max] : std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{
           {1500, 1400}, {209, 1500}, {1400, 4501}, {0, 0}}) {
    EXPECT_EQ(set_clock_lock(min, max).error(), message) << min << "-" << max;
  }
  // No tool ran for any refusal.
  EXPECT_TRUE(nothing_ran());
}

TEST_F(ControlWrite, FanControl) {
  // Validation comes first, even where a later step would fail.
  fakes.env().unset("DISPLAY");
  install_helper();
  // A manual setting needs a target within 30 to 100: 29 and 101 are one outside, 0 far below.
  EXPECT_EQ(set_fan_control(true, std::nullopt).error(), "A fan target is required when manual fan control is enabled.");
  for (std::uint32_t pct : {29u, 101u, 0u}) {
    EXPECT_EQ(set_fan_control(true, pct).error(), "Fan target must be between 30% and 100%.") << pct;
  }
  EXPECT_TRUE(nothing_ran());
  // Without an X11 session the helper is asked without one (it then uses NVML only).
  ASSERT_TRUE(set_fan_control(true, 50));
  ASSERT_TRUE(set_fan_control(false, std::nullopt));
  // Neither helper call carries display arguments.
  EXPECT_EQ(helper_calls(), (Calls{{"fan", "50"}, {"fan-auto"}}));
  // Without the helper, nvidia-settings still needs it.
  host::seams().helper_path = (home.path() / "none").string();
  // Both enabling and disabling are refused without DISPLAY when nvidia-settings must run.
  EXPECT_EQ(set_fan_control(true, 50).error(), "nvidia-settings needs DISPLAY to be set.");
  EXPECT_EQ(set_fan_control(false, std::nullopt).error(), "nvidia-settings needs DISPLAY to be set.");

  // Without the helper: nvidia-settings as this user, first asked for the fans of GPU 0; pct is
  // ignored when turning manual off.
  fakes.env().set("DISPLAY", ":0");
  host::seams().helper_path = (home.path() / "none").string();
  // Fan 30, the lowest allowed target, is set and read back.
  ASSERT_TRUE(set_fan_control(true, 30));
  EXPECT_EQ(nvidia_settings_read()->fan_target_pct, 30u);
  // Turning manual control off takes any pct, even 5, which would be refused when enabling.
  ASSERT_TRUE(set_fan_control(false, 5));
  // Enabling first lists GPUs verbosely to find GPU 0's fans, only fan 0 on the default fake;
  // disabling assigns only the control state and lists nothing.
  EXPECT_EQ(settings_runs(), (Calls{{"-q", "gpus", "-V"},
                                    assign({"[gpu:0]/GPUFanControlState=1", "[fan:0]/GPUTargetFanSpeed=30"}),
                                    assign({"[gpu:0]/GPUFanControlState=0"})}));
  EXPECT_EQ(nvidia_settings_read()->fan_manual, false);
  // No route here involved pkexec.
  EXPECT_TRUE(fakes.calls("pkexec").empty());
}

// A card with two fans (and a second GPU with a fan of its own): a manual target goes to both
// fans of GPU 0, on the direct route and through the helper.
TEST_F(ControlWrite, ManualFanTargetReachesEveryFanOfGpu0) {
  // GPU 0 has fans 0 and 1; GPU 1 has fan 2.
  gpu_state("gpu_count=2\ngpu0_fans='0 1'\ngpu1_fans=2\n");
  ASSERT_TRUE(set_fan_control(true, 65));
  auto writes = settings_runs();
  // Two runs: the listing, then one write that sets the state and both of GPU 0's fans; fan 2
  // belongs to GPU 1 and is left alone.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], assign({"[gpu:0]/GPUFanControlState=1", "[fan:0]/GPUTargetFanSpeed=65",
                               "[fan:1]/GPUTargetFanSpeed=65"}));
  EXPECT_EQ(nvidia_settings_read()->fan_target_pct, 65u);

  // A listing that fails, or names no fan for GPU 0: fan 0 alone.
  fakes.clear_calls("nvidia-settings");
  // With the fake's listing switched off no fan is named, so fan 0 is used.
  gpu_state("list_fans=no\n");
  ASSERT_TRUE(set_fan_control(true, 40));
  EXPECT_EQ(settings_runs().back(), assign({"[gpu:0]/GPUFanControlState=1", "[fan:0]/GPUTargetFanSpeed=40"}));
  fakes.clear_calls("nvidia-settings");
  gpu_state("");
  // Canned query errors also hit the "-q gpus -V" listing; its failure still leaves the write to
  // fan 0.
  fakes.error("nvidia-settings", "ERROR: Unable to find display\n", "query");
  fakes.exit_code("nvidia-settings", 1, "query");
  ASSERT_TRUE(set_fan_control(true, 45));
  EXPECT_EQ(settings_runs().back(), assign({"[gpu:0]/GPUFanControlState=1", "[fan:0]/GPUTargetFanSpeed=45"}));
  expect_no_settings_under_pkexec();

  // A GPU listed as connected to no fan: nothing is assigned.
  for (const char* canned : {"nvidia-settings.query.stderr", "nvidia-settings.query.exit"}) {
    // Removing the canned error and exit status lets the listing run normally again.
    std::filesystem::remove(fakes.dir() / canned);
  }
  fakes.clear_calls("nvidia-settings");
  gpu_state("gpu0_fans=''\n");
  // An explicit no-fan listing is the one case that refuses; only the listing ran, with no
  // assignment.
  EXPECT_EQ(set_fan_control(true, 45).error(), "GPU 0 has no controllable fan.");
  EXPECT_EQ(settings_runs(), (Calls{{"-q", "gpus", "-V"}}));
}

TEST_F(ControlWrite, ClockOffsets) {
  // The core offset is checked first: in 2000 and -5000 both are out of range, and the core
  // message comes back.
  const std::pair<std::int32_t, std::int32_t> refused[] = {{1001, 0}, {-1001, 0}, {2000, -5000}};
  for (auto [core, memory] : refused) {
    EXPECT_EQ(set_clock_offsets(core, memory).error(), "Core offset must be between -1000 and 1000 MHz.");
  }
  // -2001 and 6001 are one past each end of -2000 to 6000.
  for (std::int32_t memory : {-2001, 6001}) {
    EXPECT_EQ(set_clock_offsets(0, memory).error(), "Memory offset must be between -2000 and 6000 MHz.");
  }
  EXPECT_TRUE(nothing_ran());

  // Both ends are accepted and sent in one nvidia-settings run, without pkexec.
  ASSERT_TRUE(set_clock_offsets(-1000, 6000));
  EXPECT_EQ(settings_runs(), (Calls{assign({"[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=-1000",
                                            "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=6000"})}));
  EXPECT_TRUE(fakes.calls("pkexec").empty());
  auto reading = nvidia_settings_read();
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->core_offset_mhz, -1000);
  EXPECT_EQ(reading->memory_offset_mhz, 6000);
}

TEST_F(ControlWrite, NvidiaSettingsWriteRoutes) {
  // As root and as a user alike, nvidia-settings runs directly with the session in its
  // environment; pkexec is never put in front of it.
  for (bool root : {true, false}) {
    set_root(root);
    fakes.clear_calls("nvidia-settings");
    // The fake writes its environment to this log; removing it first makes the comparison about
    // this round's run only.
    std::filesystem::remove(fakes.dir() / "nvidia-settings.env");
    fakes.env().set("DISPLAY", ":1");
    ASSERT_TRUE(nvidia_settings_write({"[gpu:0]/GPUFanControlState=0"}));
    EXPECT_EQ(fakes.calls("nvidia-settings"), (Calls{{"-a", "[gpu:0]/GPUFanControlState=0"}}));
    EXPECT_TRUE(fakes.calls("pkexec").empty());
    auto env_log = rig::host::read_file(fakes.dir() / "nvidia-settings.env", rig::test::kReadBackLimit);
    // The fake logs DISPLAY, XAUTHORITY and HOME in brackets: the new ":1", the fixture's
    // authority file and the scratch home.
    EXPECT_EQ(env_log, "[:1][" + xauth + "][" + home.path().string() + "]\n");
  }
  // It runs as the user who runs the app.
  EXPECT_EQ(rig::host::read_file(fakes.dir() / "nvidia-settings.ids", rig::test::kReadBackLimit).value_or("").rfind("[" + std::to_string(::getuid()) + "]", 0), 0u);

  // "ERROR:" in the output is a failure even with exit status 0; stdout is used when stderr is blank.
  set_root(false);
  fakes.env().set("DISPLAY", ":0");
  // Standard output's text after a blank first line is trimmed down to the ERROR line, since the
  // error stream holds only whitespace.
  fakes.output("nvidia-settings", "\n ERROR: Error assigning value 7000 \n", "assign");
  fakes.error("nvidia-settings", "  \n", "assign");
  EXPECT_EQ(set_clock_offsets(0, 5000).error(),
            "nvidia-settings could not apply the change: ERROR: Error assigning value 7000");
  // With text on the error stream and exit status 1, that text is the message.
  fakes.error("nvidia-settings", "Failed to connect to Mir\n", "assign");
  fakes.exit_code("nvidia-settings", 1, "assign");
  EXPECT_EQ(set_clock_offsets(0, 5000).error(), "nvidia-settings could not apply the change: Failed to connect to Mir");

  // Missing pieces, in the order they are checked.
  std::filesystem::remove(xauth);
  // The authority file is checked first.
  EXPECT_EQ(set_fan_control(false, std::nullopt).error(),
            "Could not find the X11 authority file needed to run nvidia-settings as administrator.");
  home.write(".Xauthority", "cookie");
  fakes.remove("pkexec");  // not needed
  fakes.clear_calls("nvidia-settings");
  // The canned assign answers are removed so the next write succeeds.
  for (const char* canned : {"exit", "stdout", "stderr"}) {
    std::filesystem::remove(fakes.dir() / (std::string("nvidia-settings.assign.") + canned));
  }
  ASSERT_TRUE(set_fan_control(false, std::nullopt));
  fakes.remove("nvidia-settings");
  // The write path's missing-tool message is shorter than the status read's, with no install hint.
  EXPECT_EQ(set_fan_control(false, std::nullopt).error(), "nvidia-settings is not installed.");
}

TEST_F(ControlWrite, ResetWithoutHelperOrNvidiaSettings) {
  fakes.remove("nvidia-settings");
  // The card starts at 263 W with a clock lock of 1400 to 1500.
  gpu_state("power_limit=263.00\nclock_lock=1400,1500\n");
  // Reset succeeds without nvidia-settings: it restores the default 250 W and then clears the
  // lock, both through pkexec.
  ASSERT_TRUE(reset_gpu_tuning());
  EXPECT_EQ(fakes.calls("pkexec"),
            (Calls{{"nvidia-smi", "-i", "0", "-pl", "250"}, {"nvidia-smi", "-i", "0", "-rgc"}}));
  EXPECT_EQ(read_control()->power_limit_w, 250.0);
  auto state = rig::host::read_file(fakes.dir() / "gpu.state", rig::test::kReadBackLimit);
  ASSERT_TRUE(state);
  // The fake records the cleared lock in its state as an empty value.
  EXPECT_NE(state->find("clock_lock=''"), std::string::npos);
}

TEST_F(ControlWrite, ResetWithoutHelper) {
  // A failed unlock is ignored; the nvidia-settings write that follows decides the result.
  fakes.exit_code("pkexec", 1, "nvidia-smi");
  // With no default power limit the power step is skipped entirely.
  gpu_state("power_default=[N/A]\nfan_state=1\ncore_offset=100\nmem_offset=500\n");
  ASSERT_TRUE(reset_gpu_tuning());
  // So pkexec runs only the unlock, which fails with status 1 and is ignored.
  EXPECT_EQ(fakes.calls("pkexec"), (Calls{{"nvidia-smi", "-i", "0", "-rgc"}}));
  // One write zeroes both offsets and returns the fan to automatic.
  EXPECT_EQ(settings_runs(), (Calls{assign({"[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=0",
                                            "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=0",
                                            "[gpu:0]/GPUFanControlState=0"})}));
  auto reading = nvidia_settings_read();
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->core_offset_mhz, 0);
  EXPECT_EQ(reading->memory_offset_mhz, 0);
  EXPECT_FALSE(reading->fan_manual);

  // A failed power reset ends the command.
  gpu_state("");
  fakes.clear_calls("pkexec");
  fakes.error("pkexec", "Request dismissed\n", "nvidia-smi");
  // Now the default 250 W is readable, pkexec fails with the status set above and this message,
  // and the reset stops at once: the unlock is never tried.
  EXPECT_EQ(reset_gpu_tuning().error(), "pkexec failed: Request dismissed");
  EXPECT_EQ(fakes.calls("pkexec"), (Calls{{"nvidia-smi", "-i", "0", "-pl", "250"}}));
}

TEST_F(ControlWrite, ResetThroughHelper) {
  install_helper();
  gpu_state("power_limit=263.00\ncore_offset=100\nfan_state=1\n");
  fakes.exit_code("helper", 1, "clock-unlock");  // ignored
  ASSERT_TRUE(reset_gpu_tuning());
  auto d = display_args();
  // The helper gets "reset" with display arguments and then "clock-unlock", whose failure does not
  // fail the reset.
  EXPECT_EQ(helper_calls(), (Calls{{"reset", d[0], d[1], d[2]}, {"clock-unlock"}}));
  auto status = gpu_control();
  // The fake helper's reset restored the default power, zeroed the core offset and returned fans
  // to automatic.
  EXPECT_EQ(status->power_limit_w, 250.0);
  EXPECT_EQ(status->core_offset_mhz, 0);
  EXPECT_EQ(status->fan_manual, false);

  fakes.clear_calls("helper");
  fakes.error("helper", "reset refused\n", "reset");
  fakes.exit_code("helper", 1, "reset");
  // A failed reset ends the command before the unlock.
  EXPECT_EQ(reset_gpu_tuning().error(), "GPU control failed: reset refused");
  EXPECT_EQ(helper_calls(), (Calls{{"reset", d[0], d[1], d[2]}}));

  // Without an X11 session the helper is asked to reset without one (NVML only).
  for (const char* canned : {"helper.reset.stderr", "helper.reset.exit"}) std::filesystem::remove(fakes.dir() / canned);
  fakes.clear_calls("helper");
  fakes.env().unset("DISPLAY");
  gpu_state("power_limit=263.00\npower_default=225.5\ncore_offset=100\n");
  ASSERT_TRUE(reset_gpu_tuning());
  // Without DISPLAY "reset" carries no display arguments.
  EXPECT_EQ(helper_calls(), (Calls{{"reset"}, {"clock-unlock"}}));
  // The fractional default 225.5 W is restored as it is, not rounded.
  EXPECT_EQ(gpu_control()->power_limit_w, 225.5);
  // Nothing fell back to nvidia-smi or pkexec.
  EXPECT_TRUE(smi_writes().empty() && fakes.calls("pkexec").empty());

  // An app running as root: the helper restores power and the clock lock.
  set_root(true);
  fakes.clear_calls("helper");
  gpu_state("power_limit=263.00\npower_default=225.5\ncore_offset=100\n");
  ASSERT_TRUE(reset_gpu_tuning());
  // As root the helper gets "power" with the default rounded by whole_watts: 225.5 ties to the
  // even 226.
  EXPECT_EQ(helper_calls(), (Calls{{"power", "226"}, {"clock-unlock"}}));

  fakes.clear_calls("helper");
  gpu_state("power_default=[N/A]\n");
  ASSERT_TRUE(reset_gpu_tuning());
  // With no default power limit only the unlock is sent.
  EXPECT_EQ(helper_calls(), (Calls{{"clock-unlock"}}));

  fakes.clear_calls("helper");
  gpu_state("");
  fakes.exit_code("helper", 1, "power");
  // A power failure with no output leaves just the prefix and stops the reset before the unlock.
  EXPECT_EQ(reset_gpu_tuning().error(), "GPU control failed: ");
  EXPECT_EQ(helper_calls(), (Calls{{"power", "250"}}));

  // As root with a display: offsets and fan by nvidia-settings directly.
  std::filesystem::remove(fakes.dir() / "helper.power.exit");
  fakes.env().set("DISPLAY", ":0");
  fakes.clear_calls("helper");
  gpu_state("power_limit=263.00\ncore_offset=100\nfan_state=1\n");
  ASSERT_TRUE(reset_gpu_tuning());
  EXPECT_EQ(helper_calls(), (Calls{{"power", "250"}, {"clock-unlock"}}));
  // Offsets and fan go in one direct nvidia-settings write, as on the route without the helper.
  EXPECT_EQ(settings_runs(), (Calls{assign({"[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=0",
                                            "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=0",
                                            "[gpu:0]/GPUFanControlState=0"})}));
  EXPECT_EQ(nvidia_settings_read()->core_offset_mhz, 0);
}

// The helper is installed but sudo will not run it without a password (group membership not
// active until the next login, rule removed) or sudo is missing: every write takes the route
// of a machine without the helper. A refusal by the helper itself still ends the command.
TEST_F(ControlWrite, SudoRefusingTheHelperTakesThePolkitRoute) {
  install_helper();
  fakes.error("sudo", "sudo: a password is required\n");
  fakes.exit_code("sudo", 1);
  // sudo's refusal, canned without a mode, already shows in the status as not passwordless.
  EXPECT_FALSE(gpu_control()->passwordless);
  ASSERT_TRUE(set_power_limit(200));
  ASSERT_TRUE(set_clock_lock(1400, 1500));
  ASSERT_TRUE(set_fan_control(true, 50));
  ASSERT_TRUE(set_clock_offsets(10, 20));
  // Only the nvidia-smi writes go through pkexec; the fan and offsets run nvidia-settings
  // directly, with the fan listing first, as without the helper.
  EXPECT_EQ(fakes.calls("pkexec"),
            (Calls{{"nvidia-smi", "-i", "0", "-pl", "200"}, {"nvidia-smi", "-i", "0", "-lgc", "1400,1500"}}));
  EXPECT_EQ(settings_runs(), (Calls{{"-q", "gpus", "-V"},
                                    assign({"[gpu:0]/GPUFanControlState=1", "[fan:0]/GPUTargetFanSpeed=50"}),
                                    assign({"[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=10",
                                            "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=20"})}));
  EXPECT_TRUE(helper_calls().empty());
  EXPECT_EQ(read_control()->power_limit_w, 200.0);

  fakes.clear_calls("pkexec");
  // Reset on this route sends the default 250 W and the unlock through pkexec; the helper is never
  // called.
  ASSERT_TRUE(reset_gpu_tuning());
  EXPECT_EQ(fakes.calls("pkexec"),
            (Calls{{"nvidia-smi", "-i", "0", "-pl", "250"}, {"nvidia-smi", "-i", "0", "-rgc"}}));
  EXPECT_TRUE(helper_calls().empty());

  // No sudo at all: the same.
  fakes.remove("sudo");
  fakes.clear_calls("pkexec");
  ASSERT_TRUE(set_persistence(true));
  EXPECT_EQ(fakes.calls("pkexec"), (Calls{{"nvidia-smi", "-i", "0", "-pm", "1"}}));

  // sudo runs it and the helper refuses: that is the answer.
  fakes.install("sudo");
  // Removing sudo's canned refusal lets it run the helper again.
  for (const char* canned : {"sudo.stderr", "sudo.exit"}) std::filesystem::remove(fakes.dir() / canned);
  fakes.clear_calls("pkexec");
  fakes.error("helper", "ERROR: Power limit must be between 175 W and 263 W.\n", "power");
  fakes.exit_code("helper", 2, "power");
  // The helper's refusal with status 2 is final; nothing falls back to pkexec.
  EXPECT_EQ(set_power_limit(200).error(), "GPU control failed: ERROR: Power limit must be between 175 W and 263 W.");
  EXPECT_TRUE(fakes.calls("pkexec").empty());
  expect_no_settings_under_pkexec();
}

// The page's view: the router's commands end to end through rig-invoke.
TEST_F(ControlWrite, CommandsThroughTheRouter) {
  // The seams go on the command line: not root and both helper paths naming nothing, so writes
  // take the pkexec route.
  std::vector<std::string> seams{"--seam", "root=0", "--seam", "helper=" + (home.path() / "none").string(),
                                 "--seam", "legacy-helper=" + (home.path() / "none").string()};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), seams.begin(), seams.end());
    return rig::test::invoke(args);
  };
  // A successful write prints JSON null and exits 0; 262.7 reaches pkexec as 263.
  auto applied = run({"set_power_limit", R"({"limit":262.7})"});
  EXPECT_EQ(applied.exit_code, 0);
  EXPECT_EQ(applied.out, "null\n");
  auto status = run({"gpu_control"});
  ASSERT_EQ(status.exit_code, 0) << status.out;
  EXPECT_EQ(Json::parse(status.out)["powerLimitW"], 263.0);
  // The status object has 27 keys, as many as the record RecordFromTheTools compares.
  EXPECT_EQ(rig::test::object_keys(status.out).size(), 27u);

  // A refusal exits 1 and prints the message as a JSON string.
  auto refused = run({"set_power_limit", R"({"limit":263.4})"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "\"Power limit must be between 175 W and 263 W.\"\n");
  // A JSON null pct counts as no target.
  auto fan = run({"set_fan_control", R"({"enabled":true,"pct":null})"});
  EXPECT_EQ(fan.out, "\"A fan target is required when manual fan control is enabled.\"\n");
  EXPECT_EQ(run({"set_clock_offsets", R"({"core":0,"memory":-2001})"}).out,
            "\"Memory offset must be between -2000 and 6000 MHz.\"\n");
  EXPECT_EQ(run({"set_clock_lock", R"({"minMhz":1500,"maxMhz":1400})"}).exit_code, 1);
  // Only the first write reached pkexec; every refusal stopped before any tool ran.
  EXPECT_EQ(fakes.calls("pkexec"), (Calls{{"nvidia-smi", "-i", "0", "-pl", "263"}}));
}

}  // namespace
}  // namespace rig
