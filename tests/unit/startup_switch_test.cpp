// The tuning service through the router: its record read from the state file, the saved tuning
// and systemctl (all fakes or scratch files), and the startup switch through the fake helper.
#include <chrono>
#include <string>

#include "control/pending_tuning.hpp"
#include "control/tuning_service.hpp"
#include "control_fixture.hpp"
#include "lib/router.hpp"

namespace rig {
namespace {

// As the service writes it: offsets and the lock held back after a driver update.
constexpr const char* kHeldBackState =
    R"({"version":1,"updatedAt":1767000100,"running":true,"gpuFound":true,"asleep":false,)"
    R"("applied":{"powerLimitW":220,"persistence":true,"coreOffsetMhz":null,"memoryOffsetMhz":null,)"
    R"("clockLock":null,"fan":{"targetPct":55}},"appliedAt":1767000030,)"
    R"("heldBack":["coreOffsetMhz","memoryOffsetMhz","clockLock"],)"
    R"("heldBackReason":"The driver changed since you confirmed these clocks","reapplied":2,)"
    R"("lastReapplied":{"at":1767000090,"what":["fan"]},"error":null})"
    "\n";
// The gpu block and driver identity stay in this file; the record's "saved" entry echoes only the
// tuning values plus driverVersion and confirmedAt.
constexpr const char* kSaved =
    R"({"version":1,"gpu":{"pciBusId":"00000000:01:00.0","pciDeviceId":"0x278310DE",)"
    R"("pciSubsystemId":"0x16F21043","uuid":"GPU-5f1c"},"driverVersion":"570.153.02",)"
    R"("confirmedAt":1767000000,"powerLimitW":220,"persistence":true,"coreOffsetMhz":150,)"
    R"("memoryOffsetMhz":800,"clockLock":{"minMhz":1400,"maxMhz":2500},"fan":{"targetPct":55}})"
    "\n";

// Points the state and saved-tuning paths into the scratch home, and drives pending_tuning's clock
// from the member now, so a test sets the time by assigning to now.
class StartupSwitch : public ControlTest {
 protected:
  StartupSwitch() {
    // The lambda captures this, so it reads now at each call rather than copying it once.
    pending_tuning().restart([this] { return now; });
    host::seams().tuning_state_path = (home.path() / "run/state.json").string();
    host::seams().tuning_saved_path = (home.path() / "etc/tuning.json").string();
  }
  // Puts the real steady clock back, so later tests do not inherit a clock frozen at this
  // fixture's now.
  ~StartupSwitch() override { pending_tuning().restart(std::chrono::steady_clock::now); }

  // Mirrors the router test's helper: an unrecognised name fails the expectation and yields a
  // default Reply instead of throwing.
  Reply call(const std::string& command, const std::string& args = "{}") {
    auto reply = route(command, Json::parse(args), live);
    EXPECT_TRUE(reply) << command;
    return reply.value_or(Reply{});
  }
  // Parses the tuning_service body as JSON and expects ok, because that command reports problems
  // inside the record rather than by failing.
  Json record() {
    auto reply = call("tuning_service");
    EXPECT_TRUE(reply.ok) << reply.body;
    return Json::parse(reply.body);
  }
  Calls helper_ops() const { return helper_calls(); }

  LiveState live;
  // Value-initialised to the steady clock's epoch, and it stays there unless a test moves it.
  std::chrono::steady_clock::time_point now{};
};

TEST_F(StartupSwitch, ReportsTheServiceStateTheSavedClocksAndTheUnit) {
  home.write("run/state.json", kHeldBackState);
  home.write("etc/tuning.json", kSaved);
  // An empty service.enabled marker among the fakes is what the fake systemctl reports as enabled;
  // the failure test below checks that this file is never created.
  fakes.write("service.enabled", "");
  // Installing the helper is what makes adminAvailable true in the record.
  install_helper();
  auto body = call("tuning_service").body;
  // Key order is fixed; curve is null because the state file has no curve.
  EXPECT_EQ(test::object_keys(body),
            (std::vector<std::string>{"enabled", "running", "applied", "appliedAt", "heldBack", "heldBackReason",
                                      "reapplied", "lastReapplied", "curve", "saved", "adminAvailable", "error"}));
  EXPECT_EQ(Json::parse(body), Json::parse(R"({
    "enabled": true, "running": true,
    "applied": {"powerLimitW":220,"persistence":true,"coreOffsetMhz":null,"memoryOffsetMhz":null,
                "clockLock":null,"fan":{"targetPct":55}},
    "appliedAt": 1767000030,
    "heldBack": ["coreOffsetMhz","memoryOffsetMhz","clockLock"],
    "heldBackReason": "The driver changed since you confirmed these clocks",
    "reapplied": 2, "lastReapplied": {"at":1767000090,"what":["fan"]}, "curve": null,
    "saved": {"powerLimitW":220,"persistence":true,"coreOffsetMhz":150,"memoryOffsetMhz":800,
              "clockLock":{"minMhz":1400,"maxMhz":2500},"fan":{"targetPct":55},
              "driverVersion":"570.153.02","confirmedAt":1767000000},
    "adminAvailable": true, "error": null})"));
  // Reading the record asks systemctl exactly once, with is-enabled and the unit name.
  EXPECT_EQ(fakes.calls("systemctl"), (Calls{{"is-enabled", "quorvanel-rig-tuning.service"}}));
}

// Whatever cannot be read is null and said in `error`; the command itself never fails.
TEST_F(StartupSwitch, UnreadableStateIsNullWithAnError) {
  // enabled and running are Json so that a row can expect true, false or null; an empty error_part
  // means error must be null.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Json enabled, running;
    std::string error_part;  // empty: no error
  };
  std::vector<Case> cases = {
      {"nothing there yet", [] {}, false, false, ""},
      {"damaged state file", [&] { home.write("run/state.json", "{\"running\":tr"); }, false, nullptr,
       "The tuning service's state file is damaged."},
      {"state file past the cap",
       [&] { home.write("run/state.json", "{\"running\":true,\"x\":\"" + std::string(70000, 'a') + "\"}"); },
       false, nullptr, "Could not read " + host::seams().tuning_state_path},
      {"wrong types are nulls",
       [&] { home.write("run/state.json", R"({"running":"yes","appliedAt":"soon","heldBack":"all","reapplied":-0.5})"); },
       false, nullptr, ""},
      {"the service's own error",
       [&] { home.write("run/state.json", R"({"running":true,"error":"/etc/quorvanel-rig/tuning.json is not owned by root"})"); },
       false, true, "is not owned by root"},
      {"unit not installed",
       [&] {
         // A failing is-enabled whose stderr reports no unit file maps to the fixed not-installed
         // message, with enabled false.
         fakes.error("systemctl", "Failed to get unit file state for quorvanel-rig-tuning.service: No such file or directory\n");
         fakes.exit_code("systemctl", 1);
       },
       false, false, "The tuning service is not installed."},
      {"no systemctl", [&] { fakes.remove("systemctl"); }, nullptr, false, "Could not ask systemd"},
  };
  // The rows share one fixture, so each row clears the run directory and reinstalls systemctl
  // without its stderr and exit overrides; otherwise one row's arranged failure would leak into
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.path() / "run");
    fakes.install("systemctl");
    std::filesystem::remove(fakes.dir() / "systemctl.stderr");
    std::filesystem::remove(fakes.dir() / "systemctl.exit");
    c.arrange();
    auto r = record();
    // No saved file is written in this test, and the state files here carry no valid applied data,
    // so these fields are null and heldBack is empty in every row.
    EXPECT_EQ(r["enabled"], c.enabled);
    EXPECT_EQ(r["running"], c.running);
    EXPECT_EQ(r["applied"], nullptr);
    EXPECT_EQ(r["appliedAt"], nullptr);
    EXPECT_EQ(r["heldBack"], Json::array());
    EXPECT_EQ(r["reapplied"], nullptr);
    EXPECT_EQ(r["saved"], nullptr);
    if (c.error_part.empty()) {
      EXPECT_EQ(r["error"], nullptr);
    } else {
      // ASSERT stops the row before get<std::string> can be called on a value that is not a
      // string.
      ASSERT_TRUE(r["error"].is_string());
      EXPECT_NE(r["error"].get<std::string>().find(c.error_part), std::string::npos) << r["error"];
    }
  }
}

TEST_F(StartupSwitch, SwitchingOnSavesTheConfirmedStateThenEnablesTheUnit) {
  install_helper();
  // Fake readings: 221.60 W is saved as 222 and 250.00 as 250, Enabled persistence becomes 1, and
  // fan_state=1 with target 55 becomes 55.
  gpu_state("power_limit=221.60\npersistence=Enabled\ncore_offset=120\nmem_offset=600\nfan_state=1\nfan_target=55\n");
  // A kept clock lock goes along; one never kept here is "-".
  ASSERT_TRUE(call("set_clock_lock", R"({"minMhz":1400,"maxMhz":2500})").ok);
  // Clearing the helper calls after keep_tuning leaves only the switch's own calls to compare.
  ASSERT_TRUE(call("keep_tuning").ok);
  fakes.clear_calls("helper");

  auto on = call("set_apply_at_startup", R"({"enabled":true})");
  ASSERT_TRUE(on.ok) << on.body;
  // save-tuning takes power, persistence, core offset, memory offset, lock minimum, lock maximum
  // and fan in that order, and service-enable runs only after it.
  EXPECT_EQ(helper_ops(), (Calls{{"save-tuning", "222", "1", "120", "600", "1400", "2500", "55"},
                                 {"service-enable"}}));
  EXPECT_EQ(Json::parse(on.body)["enabled"], true);  // read again afterwards

  // Off: the unit disabled, nothing saved.
  fakes.clear_calls("helper");
  auto off = call("set_apply_at_startup", R"({"enabled":false})");
  ASSERT_TRUE(off.ok) << off.body;
  // Switching off runs only service-disable and saves nothing.
  EXPECT_EQ(helper_ops(), (Calls{{"service-disable"}}));
  EXPECT_EQ(Json::parse(off.body)["enabled"], false);

  // Automatic fan, no lock (unlocked since), persistence off.
  ASSERT_TRUE(call("clear_clock_lock").ok);
  gpu_state("power_limit=250.00\npersistence=Disabled\ncore_offset=-50\nmem_offset=0\nfan_state=0\n");
  fakes.clear_calls("helper");
  ASSERT_TRUE(call("set_apply_at_startup", R"({"enabled":true})").ok);
  // With no lock kept, both lock arguments are "-", and fan_state=0 becomes "auto"; the negative
  // core offset is passed through as -50.
  EXPECT_EQ(helper_ops(), (Calls{{"save-tuning", "250", "0", "-50", "0", "-", "-", "auto"}, {"service-enable"}}));
}

TEST_F(StartupSwitch, SwitchingOnWaitsForKeepAndStopsAtTheFirstFailure) {
  install_helper();
  // Offsets set but not yet kept are pending, so switching on is refused with kConfirmFirst before
  // any helper call.
  ASSERT_TRUE(call("set_clock_offsets", R"({"core":150,"memory":800})").ok);
  fakes.clear_calls("helper");
  auto refused = call("set_apply_at_startup", R"({"enabled":true})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, kConfirmFirst);
  EXPECT_TRUE(helper_ops().empty());
  // Turning it off needs no confirmed clocks.
  EXPECT_TRUE(call("set_apply_at_startup", R"({"enabled":false})").ok);
  ASSERT_TRUE(call("keep_tuning").ok);

  // The helper refuses the values: the unit is not enabled and the message is the helper's.
  fakes.clear_calls("helper");
  // Both overrides apply only to the save-tuning subcommand, so any later helper call would still
  // succeed.
  fakes.error("helper", "ERROR: Power limit must be between 175 W and 263 W.\n", "save-tuning");
  fakes.exit_code("helper", 2, "save-tuning");
  auto failed = call("set_apply_at_startup", R"({"enabled":true})");
  EXPECT_FALSE(failed.ok);
  // The body is the fixed prefix plus the helper's stderr, with its trailing newline removed.
  EXPECT_EQ(failed.body, "GPU control failed: ERROR: Power limit must be between 175 W and 263 W.");
  // Only save-tuning ran and the enabled marker was never created, so a failed save never leaves
  // the unit enabled.
  ASSERT_EQ(helper_ops().size(), 1u);
  EXPECT_EQ(helper_ops()[0][0], "save-tuning");
  EXPECT_FALSE(std::filesystem::exists(fakes.dir() / "service.enabled"));
}

TEST_F(StartupSwitch, GoesThroughPkexecWithoutTheSudoRuleAndRefusesWithoutAnyRoute) {
  // No helper, no pkexec helper: nothing runs, the record says so.
  EXPECT_EQ(record()["adminAvailable"], false);
  auto none = call("set_apply_at_startup", R"({"enabled":true})");
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.body.find("needs the Quorvanel Ziv helper"), std::string::npos) << none.body;
  EXPECT_TRUE(fakes.calls("pkexec").empty());
  EXPECT_TRUE(helper_ops().empty());

  // The helper installed with the app, through pkexec.
  host::seams().pkexec_helper_path = fake_helper();
  EXPECT_EQ(record()["adminAvailable"], true);
  ASSERT_TRUE(call("set_apply_at_startup", R"({"enabled":true})").ok);
  auto pkexec = fakes.calls("pkexec");
  ASSERT_EQ(pkexec.size(), 2u);
  // No tuning is pending in this test, so switching on needs no keep_tuning, and the values are
  // the fake GPU's defaults with no lock and an automatic fan.
  EXPECT_EQ(pkexec[0], (std::vector<std::string>{fake_helper(), "save-tuning", "250", "0", "0", "0", "-", "-", "auto"}));
  EXPECT_EQ(pkexec[1], (std::vector<std::string>{fake_helper(), "service-enable"}));
}

}  // namespace
}  // namespace rig
