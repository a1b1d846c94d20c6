// The save-tuning operation and the tuning service (`serve`), run as separate processes of the
// helper's test build against the fake NVML, with the tuning and state directories, sysfs and
// /proc pointed at scratch directories or fixtures. The service's checks run every 200 ms here.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/process.hpp"
#include "rig_test.hpp"

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class Tuning : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "tools");
    fs::create_directories(dir_.path() / "etc");  // /etc exists; quorvanel-rig below it is made by the save
    for (const char* name : {"nvidia-smi", "nvidia-settings", "common.sh"}) {
      fs::copy_file(fs::path(RIG_HELPER_FAKES) / name, dir_.path() / "tools" / name);
    }
    // systemctl: logs its arguments; try-reload-or-restart sends SIGHUP to the service started
    // here, as the unit's ExecReload does.
    fs::path systemctl = dir_.path() / "tools" / "systemctl";
    std::ofstream(systemctl) << "#!/bin/sh\nstate=${0%/*}/..\nprintf '[%s]' \"$@\" >>\"$state/systemctl.log\"\n"
                                "echo >>\"$state/systemctl.log\"\n"
                                "if [ \"$1\" = try-reload-or-restart ] && [ -s \"$state/service.pid\" ]; then\n"
                                "  kill -HUP \"$(cat \"$state/service.pid\")\"\nfi\n";
    fs::permissions(systemctl, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    // No runtime power management: the desktop tree.
    sys_ = std::string(RIG_FIXTURES_DIR) + "/power/desktop/sys";
    proc_ = std::string(RIG_FIXTURES_DIR) + "/power/desktop/proc";
  }

  std::vector<std::string> env() const {
    return {"RIG_HELPER_TEST_TOOL_DIR=" + (dir_.path() / "tools").string(),
            "RIG_HELPER_TEST_NVML=" RIG_FAKE_NVML,
            "FAKE_DIR=" + dir_.path().string(),
            "RIG_HELPER_TEST_ETC_DIR=" + etc().string(),
            "RIG_HELPER_TEST_RUN_DIR=" + (dir_.path() / "run").string(),
            "RIG_HELPER_TEST_SYS_ROOT=" + sys_,
            "RIG_HELPER_TEST_PROC_ROOT=" + proc_,
            "RIG_HELPER_TEST_CHECK_MS=200",
            "RIG_HELPER_TEST_RETRY_MS=100",
            "PATH=/usr/bin:/bin"};
  }

  Outcome helper(const Args& args, const std::vector<std::string>& extra = {}) const {
    rig::host::RunOptions options;
    for (const auto& e : env()) options.env.push_back({e.substr(0, e.find('=')), e.substr(e.find('=') + 1)});
    for (const auto& e : extra) options.env.push_back({e.substr(0, e.find('=')), e.substr(e.find('=') + 1)});
    options.timeout = std::chrono::seconds(30);
    auto result = rig::host::run_process(RIG_HELPER_TESTBUILD, args, options);
    EXPECT_TRUE(result.has_value());
    if (!result) return {};
    return {result->exited ? result->exit_code : -1, result->out, result->err};
  }

  // The service as a child process; its standard error goes to serve.err. `extra` variables
  // come after (and so override) the usual ones.
  void start_service(const std::vector<std::string>& extra = {}) {
    std::string program = RIG_HELPER_TESTBUILD;
    std::vector<std::string> variables = env();
    std::vector<std::string> overrides = extra;
    for (auto& v : variables) {
      for (const auto& o : overrides) {
        if (v.substr(0, v.find('=')) == o.substr(0, o.find('='))) v = o;
      }
    }
    for (const auto& o : overrides) {
      if (std::find(variables.begin(), variables.end(), o) == variables.end()) variables.push_back(o);
    }
    std::string err = (dir_.path() / "serve.err").string();
    service_ = ::fork();
    ASSERT_GE(service_, 0);
    if (service_ == 0) {
      std::vector<char*> envp;
      for (auto& v : variables) envp.push_back(v.data());
      envp.push_back(nullptr);
      char serve[] = "serve";
      char* argv[] = {program.data(), serve, nullptr};
      FILE* log = std::fopen(err.c_str(), "w");
      if (log == nullptr || ::dup2(fileno(log), 2) < 0) ::_exit(127);
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
    dir_.write("service.pid", std::to_string(service_));
  }

  int stop_service(int signal = SIGTERM) {
    if (service_ <= 0) return -1;
    ::kill(service_, signal);
    int status = 0;
    ::waitpid(service_, &status, 0);
    service_ = -1;
    fs::remove(dir_.path() / "service.pid");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void TearDown() override { stop_service(SIGKILL); }

  // How many times the service (or a helper run) called an NVML entry point so far.
  int calls(const std::string& name) const {
    std::istringstream log(slurp(dir_.path() / "nvml.log"));
    int n = 0;
    for (std::string line; std::getline(log, line);) n += line == name;
    return n;
  }
  // Waits (bounded) until `ok` holds; false when it never did.
  bool eventually(const std::function<bool()>& ok) const {
    for (int i = 0; i < 400; ++i) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits for `n` more temperature readings: `n` ticks of the curve.
  void ticks(int n) const {
    int start = calls("nvmlDeviceGetTemperature");
    EXPECT_TRUE(eventually([&] { return calls("nvmlDeviceGetTemperature") >= start + n; })) << journal();
  }
  bool fans_auto() const { return holds("fan_state='0'") && holds("nvml_fan1_state='0'"); }
  bool fans_at(int pct) const {
    std::string p = std::to_string(pct);
    return holds("fan_state='1'") && holds("nvml_fan1_state='1'") && holds("fan_target='" + p + "'") &&
           holds("nvml_fan1_target='" + p + "'");
  }

  // Waits (bounded, never timed) until state.json satisfies `ok`; returns the last text read.
  std::string state_when(const std::function<bool(const std::string&)>& ok) const {
    std::string text;
    for (int i = 0; i < 400; ++i) {
      text = slurp(dir_.path() / "run" / "state.json");
      if (!text.empty() && ok(text)) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "state.json never got there; last: " << text << "\njournal: " << journal();
    return text;
  }

  fs::path etc() const { return dir_.path() / "etc" / "quorvanel-rig"; }
  std::string journal() const { return slurp(dir_.path() / "serve.err"); }
  std::string gpu() const { return slurp(dir_.path() / "gpu.state"); }
  bool holds(const std::string& assignment) const { return has(gpu(), assignment + "\n"); }
  void set_gpu(const std::string& from, const std::string& to) const {
    std::string text = gpu();
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    dir_.write("gpu.state.edit", text);
    fs::rename(dir_.path() / "gpu.state.edit", dir_.path() / "gpu.state");
  }
  void save(const Args& values) {
    Args args = {"save-tuning"};
    args.insert(args.end(), values.begin(), values.end());
    Outcome saved = helper(args);
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }

  rig::test::TempDir dir_;
  std::string sys_, proc_;
  pid_t service_ = -1;
};

// Every value the single operations refuse, save-tuning refuses with the same message, before
// anything is written.
TEST_F(Tuning, SaveRefusesWhatTheSingleOperationsRefuse) {
  const Args good = {"240", "1", "100", "500", "1400", "1500", "60"};
  struct Case {
    std::size_t at;
    std::string value;
    Args single;  // the single operation given the same value
  };
  const std::vector<Case> cases = {
      {0, "264", {"power", "264"}},           {0, "174", {"power", "174"}},
      {0, "250.5", {"power", "250.5"}},       {1, "2", {"persistence", "2"}},
      {2, "1001", {"offsets", "1001", "0"}},  {2, "-1001", {"offsets", "-1001", "0"}},
      {3, "6001", {"offsets", "0", "6001"}},  {3, "-2001", {"offsets", "0", "-2001"}},
      {4, "209", {"clock-lock", "209", "1500"}}, {5, "4501", {"clock-lock", "1400", "4501"}},
      {4, "1600", {"clock-lock", "1600", "1500"}}, {6, "29", {"fan", "29"}},
      {6, "101", {"fan", "101"}},             {6, "+50", {"fan", "+50"}},
  };
  for (const auto& c : cases) {
    Args args = {"save-tuning"};
    args.insert(args.end(), good.begin(), good.end());
    args[c.at + 1] = c.value;
    Outcome saved = helper(args);
    Outcome single = helper(c.single);
    EXPECT_NE(saved.exit_code, 0) << c.value;
    EXPECT_TRUE(has(saved.err, "ERROR: ")) << c.value;
    EXPECT_EQ(saved.err, single.err) << "value " << c.value << " at " << c.at;
  }
  // A lock with one end missing is no lock at all.
  Outcome half = helper({"save-tuning", "240", "1", "0", "0", "-", "1500", "auto"});
  EXPECT_TRUE(has(half.err, "Clock lock must be between 210 and 4500 MHz")) << half.err;
  EXPECT_FALSE(fs::exists(etc() / "tuning.json"));
}

TEST_F(Tuning, SaveWritesTheGpusIdentityAndACrashBeforeTheRenameKeepsTheOldFile) {
  save({"240", "1", "-50", "800", "-", "-", "auto"});
  std::string first = slurp(etc() / "tuning.json");
  EXPECT_TRUE(has(first, "{\"version\":1,\"gpu\":{\"pciBusId\":\"00000000:01:00.0\",\"pciDeviceId\":\"0x278310DE\","
                         "\"pciSubsystemId\":\"0x51011458\",\"uuid\":\"GPU-5f2c3b1e-8d4a-4e21-9c7f-0a1b2c3d4e5f\"},"
                         "\"driverVersion\":\"620.73.04\",\"confirmedAt\":"))
      << first;
  EXPECT_TRUE(has(first, ",\"powerLimitW\":240,\"persistence\":true,\"coreOffsetMhz\":-50,\"memoryOffsetMhz\":800,"
                         "\"clockLock\":null,\"fan\":\"auto\"}\n"))
      << first;
  struct stat st{};
  ASSERT_EQ(::stat((etc() / "tuning.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(etc().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  Outcome crashed = helper({"save-tuning", "200", "0", "0", "0", "1400", "1500", "70"},
                           {"RIG_HELPER_TEST_CRASH_BEFORE_RENAME=1"});
  EXPECT_NE(crashed.exit_code, 0);
  EXPECT_EQ(slurp(etc() / "tuning.json"), first);
  bool temporary = false;
  for (const auto& entry : fs::directory_iterator(etc())) temporary = temporary || has(entry.path().filename(), ".tmp-");
  EXPECT_TRUE(temporary) << "the crash came after the temporary file was written";

  save({"200", "0", "0", "0", "1400", "1500", "70"});
  EXPECT_TRUE(has(slurp(etc() / "tuning.json"), "\"clockLock\":{\"minMhz\":1400,\"maxMhz\":1500},\"fan\":{\"targetPct\":70}"));
}

// Start, a resume, a value the driver dropped, and the stop.
TEST_F(Tuning, ServiceAppliesAtStartAfterResumeAndWhatTheDriverDrops) {
  if (::geteuid() != 0) GTEST_SKIP() << "the driver takes writes from root only";
  dir_.write("gpu.state", "gpu0_fans='0 1'\nnvml_offset_step='8'\n");
  save({"240", "1", "100", "500", "1400", "1500", "60"});
  start_service();
  std::string state = state_when([](const std::string& s) { return has(s, "\"applied\":{"); });
  EXPECT_TRUE(has(state, "\"running\":true,\"gpuFound\":true,\"asleep\":false,\"applied\":{\"powerLimitW\":240,"
                         "\"persistence\":true,\"coreOffsetMhz\":96,\"memoryOffsetMhz\":496,\"clockLock\":{\"minMhz\":1400,"
                         "\"maxMhz\":1500},\"fan\":{\"targetPct\":60}}"))
      << state;  // the offsets as the driver snapped them
  EXPECT_TRUE(has(state, "\"heldBack\":[],\"heldBackReason\":null,\"reapplied\":0,\"lastReapplied\":null,\"curve\":null,"
                         "\"error\":null"));
  EXPECT_TRUE(holds("power_limit='240.00'") && holds("persistence='Enabled'") && holds("core_offset='96'") &&
              holds("clock_lock='1400,1500'") && holds("fan_target='60'") && holds("nvml_fan1_target='60'") &&
              holds("fan_state='1'") && holds("nvml_fan1_state='1'"))
      << gpu();

  // A resume: the driver forgot everything; the signal applies it all again at once.
  set_gpu("power_limit='240.00'", "power_limit='250.00'");
  set_gpu("clock_lock='1400,1500'", "clock_lock=''");
  ::kill(service_, SIGUSR1);
  state_when([&](const std::string&) { return holds("power_limit='240.00'") && holds("clock_lock='1400,1500'"); });
  EXPECT_TRUE(has(journal(), "Resumed from sleep"));

  // The driver drops the core offset: the next check puts it back and counts it.
  set_gpu("core_offset='96'", "core_offset='0'");
  state = state_when([](const std::string& s) { return has(s, "\"reapplied\":1,"); });
  EXPECT_TRUE(has(state, "\"lastReapplied\":{\"at\":")) << state;
  EXPECT_TRUE(has(state, "\"what\":[\"coreOffsetMhz\",\"memoryOffsetMhz\",\"clockLock\"]}")) << state;
  EXPECT_TRUE(holds("core_offset='96'"));
  EXPECT_TRUE(has(journal(), "The driver dropped coreOffsetMhz")) << journal();

  EXPECT_EQ(stop_service(SIGTERM), 0);
  EXPECT_TRUE(holds("fan_state='0'") && holds("nvml_fan1_state='0'")) << gpu();
  EXPECT_TRUE(has(slurp(dir_.path() / "run" / "state.json"), "\"running\":false"));
}

TEST_F(Tuning, ANewDriverHoldsBackTheClocksButNotThePowerOrTheFan) {
  if (::geteuid() != 0) GTEST_SKIP() << "the driver takes writes from root only";
  save({"230", "1", "150", "900", "1400", "1500", "70"});
  dir_.write("gpu.state", "driver='625.10'\n");
  start_service();
  std::string state = state_when([](const std::string& s) { return has(s, "\"applied\":{"); });
  EXPECT_TRUE(has(state, "\"applied\":{\"powerLimitW\":230,\"persistence\":true,\"coreOffsetMhz\":null,"
                         "\"memoryOffsetMhz\":null,\"clockLock\":null,\"fan\":{\"targetPct\":70}}"))
      << state;
  EXPECT_TRUE(has(state, "\"heldBack\":[\"coreOffsetMhz\",\"memoryOffsetMhz\",\"clockLock\"],"
                         "\"heldBackReason\":\"The driver changed since you confirmed these clocks\""))
      << state;
  EXPECT_TRUE(holds("power_limit='230.00'") && holds("fan_target='70'"));
  EXPECT_TRUE(holds("core_offset='0'") && holds("mem_offset='0'") && !has(gpu(), "clock_lock='1400")) << gpu();
  EXPECT_TRUE(has(journal(), "The driver changed since you confirmed these clocks (saved 620.73.04, now 625.10)"));
}

TEST_F(Tuning, TheServiceRefusesAFileSomeoneElseCouldHaveWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  save({"240", "1", "100", "500", "-", "-", "60"});
  fs::path file = etc() / "tuning.json";
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  start_service();
  std::string state = state_when([](const std::string& s) { return has(s, "\"error\":\"Refusing"); });
  EXPECT_TRUE(has(state, "\"applied\":null")) << state;
  EXPECT_TRUE(has(state, "it belongs to user 65534, not root.")) << state;
  EXPECT_TRUE(has(journal(), "Refusing " + file.string()));

  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0646), 0);
  state = state_when([](const std::string& s) { return has(s, "others may write it (mode 646)"); });
  EXPECT_TRUE(has(state, "\"applied\":null")) << state;

  // An unknown version is refused too.
  std::string text = slurp(file);
  text.replace(text.find("\"version\":1"), 11, "\"version\":2");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  std::ofstream(file) << text;
  state = state_when([](const std::string& s) { return has(s, "its version is 2"); });
  EXPECT_TRUE(has(state, "\"applied\":null")) << state;
  EXPECT_FALSE(has(gpu(), "power_limit='240") || has(gpu(), "core_offset='100'")) << gpu();  // nothing applied
}

// A laptop whose GPU sleeps: the service makes no NVML call at all, not even when it stops.
TEST_F(Tuning, ASleepingLaptopGpuIsLeftAlone) {
  save({"240", "1", "100", "500", "-", "-", "60"});
  fs::remove(dir_.path() / "nvml.log");
  sys_ = std::string(RIG_FIXTURES_DIR) + "/power/laptop-suspended/sys";
  proc_ = std::string(RIG_FIXTURES_DIR) + "/power/laptop-suspended/proc";
  start_service();
  std::string state = state_when([](const std::string& s) { return has(s, "\"asleep\":true"); });
  ::kill(service_, SIGUSR1);  // a resume with the GPU still asleep changes nothing
  state_when([&](const std::string&) { return has(journal(), "Resumed from sleep"); });
  EXPECT_EQ(stop_service(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "nvml.log")) << slurp(dir_.path() / "nvml.log");
  EXPECT_TRUE(has(state, "\"applied\":null")) << state;
  EXPECT_TRUE(has(journal(), "GPU 0 is asleep"));
}

// serve is for systemd: never on behalf of a sudo or pkexec caller.
TEST_F(Tuning, ServeIsNotForSudoCallers) {
  Outcome run = helper({"serve"}, {"SUDO_UID=1000"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_TRUE(has(run.err, "ERROR: serve is run by systemd")) << run.err;
}

// ---- the fan curve ---------------------------------------------------------------------------

// 40 °C 30 %, 60 °C 50 %, 80 °C 85 %; no hysteresis or delay, automatic below 40 °C.
const Args kCurve = {"curve", "40:30,60:50,80:85", "0", "0", "40"};
// The 30 s check out of the way: only the start, a reload or a resume make a round.
const std::vector<std::string> kTicksOnly = {"RIG_HELPER_TEST_CHECK_MS=600000"};

class Curve : public Tuning {
 protected:
  void SetUp() override {
    Tuning::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the driver takes fan writes from root only";
  }
  // Two fans, the temperature given, the tuning saved with the curve as its fan mode.
  void arrange(int temp_c, const std::string& more = "") {
    fs::remove_all(dir_.path() / "run");
    dir_.write("gpu.state", "gpu0_fans='0 1'\ntemperature='" + std::to_string(temp_c) + "'\n" + more);
    save({"240", "0", "0", "0", "-", "-", "auto"});
    Args args = {"save-fan"};
    args.insert(args.end(), kCurve.begin(), kCurve.end());
    Outcome saved = helper(args);
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }
  void set_temperature(int from, int to) const {
    set_gpu("temperature='" + std::to_string(from) + "'", "temperature='" + std::to_string(to) + "'");
  }
};

TEST_F(Curve, FollowsTheTemperatureAndWritesOnlyWhenTheTargetChanges) {
  arrange(50);
  start_service(kTicksOnly);
  std::string state = state_when([](const std::string& s) { return has(s, "\"curve\":{\"tempC\":50,\"targetPct\":40,"); });
  EXPECT_TRUE(has(state, "\"targetPct\":40,\"automatic\":false,\"at\":")) << state;
  EXPECT_TRUE(has(state, "\"applied\":{\"powerLimitW\":240,\"persistence\":false,\"coreOffsetMhz\":0,"
                         "\"memoryOffsetMhz\":0,\"clockLock\":null,\"fan\":{\"curve\":{\"points\":[{\"tempC\":40,"
                         "\"pct\":30},{\"tempC\":60,\"pct\":50},{\"tempC\":80,\"pct\":85}],\"hysteresisC\":0,"
                         "\"spinDownS\":0,\"autoBelowC\":40}}}"))
      << state;
  EXPECT_TRUE(fans_at(40)) << gpu();
  // A steady temperature writes nothing more, and on a GPU that cannot sleep one NVML session
  // serves every tick.
  int writes = calls("nvmlDeviceSetFanSpeed_v2");
  int sessions = calls("nvmlInit_v2");
  std::string written = slurp(dir_.path() / "run" / "state.json");
  ticks(4);
  EXPECT_EQ(calls("nvmlDeviceSetFanSpeed_v2"), writes);
  EXPECT_EQ(calls("nvmlInit_v2"), sessions);
  EXPECT_EQ(slurp(dir_.path() / "run" / "state.json"), written) << "the state file is written only on change";

  set_temperature(50, 70);
  state_when([](const std::string& s) { return has(s, "\"curve\":{\"tempC\":70,\"targetPct\":68,"); });
  EXPECT_TRUE(fans_at(68)) << gpu();
  EXPECT_EQ(calls("nvmlDeviceSetFanSpeed_v2"), writes + 2);  // one write per fan

  set_temperature(70, 35);
  state = state_when([](const std::string& s) { return has(s, "\"tempC\":35,\"targetPct\":null,\"automatic\":true"); });
  EXPECT_TRUE(fans_auto()) << gpu();
  EXPECT_TRUE(has(state, "\"error\":null")) << state;
}

// On a laptop GPU that may sleep (here awake, held by another program) no session outlives a
// tick: each reading opens and closes its own.
TEST_F(Curve, ASleepableGpuGetsNoSessionHeldBetweenTicks) {
  arrange(70);
  sys_ = std::string(RIG_FIXTURES_DIR) + "/power/laptop-in-use/sys";
  proc_ = std::string(RIG_FIXTURES_DIR) + "/power/laptop-in-use/proc";
  start_service(kTicksOnly);
  state_when([](const std::string& s) { return has(s, "\"targetPct\":68,"); });
  int sessions = calls("nvmlInit_v2");
  ticks(4);
  EXPECT_GE(calls("nvmlInit_v2"), sessions + 3);
  EXPECT_EQ(stop_service(SIGTERM), 0);
  EXPECT_EQ(calls("nvmlInit_v2"), calls("nvmlShutdown"));
}

// A laptop GPU that goes to sleep under a running curve is left alone (no NVML call while it
// sleeps: its fans are off and a call would wake it), and the curve sets the fans again once it
// is awake.
TEST_F(Curve, ASleepingGpuIsLeftAloneAndTheCurveResumesWhenItWakes) {
  arrange(70);
  fs::path power = dir_.path() / "power";
  fs::copy(std::string(RIG_FIXTURES_DIR) + "/power/laptop-in-use", power,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  sys_ = (power / "sys").string();
  proc_ = (power / "proc").string();
  start_service(kTicksOnly);
  state_when([](const std::string& s) { return has(s, "\"targetPct\":68,"); });
  int writes = calls("nvmlDeviceSetFanSpeed_v2");

  dir_.write("power/sys/bus/pci/drivers/nvidia/0000:01:00.0/power/runtime_status", "suspended\n");
  state_when([](const std::string& s) { return has(s, "\"asleep\":true"); });
  std::string log = slurp(dir_.path() / "nvml.log");
  // Several ticks' time asleep (an absence is only seen by waiting; nothing here is timed).
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(slurp(dir_.path() / "nvml.log"), log) << "NVML was called while the GPU slept";

  dir_.write("power/sys/bus/pci/drivers/nvidia/0000:01:00.0/power/runtime_status", "active\n");
  EXPECT_TRUE(eventually([&] { return calls("nvmlDeviceSetFanSpeed_v2") > writes; })) << journal();
  EXPECT_TRUE(fans_at(68)) << gpu();
}

// A failed temperature reading or fan write puts every fan back on automatic control at once;
// the curve keeps trying each tick and runs again once the fault is gone.
TEST_F(Curve, AFailedReadingOrWriteHandsEveryFanBackAndTheCurveTriesAgain) {
  struct Case {
    const char* name;
    std::string fault;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"temperature", "nvml_fail_nvmlDeviceGetTemperature='999'", "Could not read GPU 0's temperature"},
      {"second fan's write", "nvml_fail_nvmlDeviceSetFanSpeed_v2_1='999'", "Could not set fan 1 of GPU 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_.path() / "nvml.log");
    arrange(70);
    start_service(kTicksOnly);
    state_when([](const std::string& s) { return has(s, "\"targetPct\":68,"); });
    ASSERT_TRUE(fans_at(68)) << gpu();

    // The fault while the fans are manual; a new temperature makes the curve write again.
    set_gpu("temperature='70'", "temperature='75'\n" + c.fault);
    std::string state = state_when([&](const std::string& s) { return has(s, c.error); });
    EXPECT_TRUE(fans_auto()) << gpu();
    EXPECT_TRUE(has(state, "\"automatic\":true")) << state;
    int tries = calls("nvmlDeviceGetTemperature") + calls("nvmlDeviceSetFanSpeed_v2");
    ticks(3);
    EXPECT_GT(calls("nvmlDeviceGetTemperature") + calls("nvmlDeviceSetFanSpeed_v2"), tries);
    EXPECT_TRUE(fans_auto()) << gpu();

    set_gpu(c.fault, "");
    state = state_when([](const std::string& s) { return has(s, "\"targetPct\":76,") && has(s, "\"error\":null"); });
    EXPECT_TRUE(fans_at(76)) << gpu();
    EXPECT_EQ(stop_service(SIGTERM), 0);
  }
}

// However the service ends, the fans end on automatic: SIGTERM and SIGINT by the service
// itself, SIGKILL by the unit's stop command (ExecStopPost=... fan-auto).
TEST_F(Curve, EveryStopLeavesTheFansOnAutomatic) {
  for (int signal : {SIGTERM, SIGINT, SIGQUIT, SIGUSR2, SIGKILL}) {
    SCOPED_TRACE(signal);
    arrange(70);
    start_service(kTicksOnly);
    state_when([](const std::string& s) { return has(s, "\"targetPct\":68,"); });
    ASSERT_TRUE(fans_at(68)) << gpu();
    stop_service(signal);
    if (signal == SIGKILL) {
      EXPECT_TRUE(fans_at(68)) << "nothing ran after SIGKILL";
      Outcome stop_post = helper({"fan-auto"});
      EXPECT_EQ(stop_post.exit_code, 0) << stop_post.err;
    }
    EXPECT_TRUE(fans_auto()) << gpu();
  }
}

// A fixed target that the driver refuses ends the curve all the same: the fans go back to
// automatic control rather than staying on the curve's last speed.
TEST_F(Curve, AFixedTargetTheDriverRefusesLeavesTheFansAutomaticNotOnTheCurve) {
  arrange(70, "nvml_fan_min='40'\n");
  start_service(kTicksOnly);
  state_when([](const std::string& s) { return has(s, "\"targetPct\":68,"); });
  ASSERT_TRUE(fans_at(68)) << gpu();
  Outcome refused = helper({"save-fan", "35"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_TRUE(has(refused.err, "between 40% and 100%")) << refused.err;
  state_when([](const std::string& s) { return has(s, "\"curve\":null") && has(s, "\"fan\":{\"targetPct\":35}"); });
  EXPECT_TRUE(eventually([&] { return fans_auto(); })) << gpu();
}

TEST_F(Curve, AGpuWithoutAFanHasNothingToRun) {
  arrange(70);
  set_gpu("gpu0_fans='0 1'", "gpu0_fans=''");
  start_service(kTicksOnly);
  std::string state = state_when([](const std::string& s) { return has(s, "no controllable fan"); });
  EXPECT_TRUE(has(state, "\"error\":\"GPU 0 has no controllable fan, so the fan curve has nothing to run.\"")) << state;
  EXPECT_EQ(calls("nvmlDeviceSetFanSpeed_v2"), 0);
}

// save-fan: every value checked, an existing saved tuning needed, only the fan mode replaced,
// and the running service reloaded at once; auto and a fixed target also written to the fans.
TEST_F(Curve, SaveFanReplacesTheFanModeAndTheRunningServiceTakesItAtOnce) {
  dir_.write("gpu.state", "gpu0_fans='0 1'\ntemperature='70'\n");
  Outcome none = helper({"save-fan", "auto"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_TRUE(has(none.err, "There is no saved tuning")) << none.err;

  save({"240", "1", "100", "500", "1400", "1500", "60"});
  std::string before = slurp(etc() / "tuning.json");
  struct Bad {
    Args args;
    const char* message;
  };
  const std::vector<Bad> bad = {
      {{"save-fan"}, "save-fan takes 1 argument, got 0"},
      {{"save-fan", "29"}, "Fan target must be between 30% and 100%."},
      {{"save-fan", "curve"}, "Usage: save-fan"},
      {{"save-fan", "auto", "1", "2", "3", "4"}, "Usage: save-fan"},
      {{"save-fan", "curve", "40:30;60:50", "3", "5", "40"}, "The curve's points must be"},
      {{"save-fan", "curve", "40:30", "3", "5", "40"}, "A fan curve needs 2 to 8 points."},
      {{"save-fan", "curve", "60:30,40:50", "3", "5", "40"}, "each above the one before"},
      {{"save-fan", "curve", "40:30,60:101", "3", "5", "40"}, "Curve speeds must be"},
      {{"save-fan", "curve", "40:30,60:50", "21", "5", "40"}, "The hysteresis must be from 0 to 20"},
      {{"save-fan", "curve", "40:30,60:50", "3", "-1", "40"}, "The spin-down delay must be from 0 to 600"},
      {{"save-fan", "curve", "40:30,60:50", "3", "5", "111"}, "The automatic-below temperature must be"},
  };
  for (const auto& b : bad) {
    Outcome refused = helper(b.args);
    EXPECT_EQ(refused.exit_code, 2) << b.message;
    EXPECT_TRUE(has(refused.err, b.message)) << refused.err;
  }
  EXPECT_EQ(slurp(etc() / "tuning.json"), before);

  start_service(kTicksOnly);
  state_when([](const std::string& s) { return has(s, "\"fan\":{\"targetPct\":60}") && has(s, "\"curve\":null"); });
  Args args = {"save-fan"};
  args.insert(args.end(), kCurve.begin(), kCurve.end());
  Outcome saved = helper(args);
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  std::string after = slurp(etc() / "tuning.json");
  std::string fan = "\"fan\":{\"curve\":{\"points\":[{\"tempC\":40,\"pct\":30},{\"tempC\":60,\"pct\":50},"
                    "{\"tempC\":80,\"pct\":85}],\"hysteresisC\":0,\"spinDownS\":0,\"autoBelowC\":40}}}\n";
  EXPECT_EQ(after, before.substr(0, before.find("\"fan\":")) + fan);
  EXPECT_TRUE(has(slurp(dir_.path() / "systemctl.log"), "[try-reload-or-restart][quorvanel-rig-tuning.service]"));
  state_when([](const std::string& s) { return has(s, "\"curve\":{\"tempC\":70,\"targetPct\":68,"); });
  EXPECT_TRUE(fans_at(68)) << gpu();

  // A fixed target ends the curve: written now and read back, and the service keeps it.
  Outcome fixed = helper({"save-fan", "55"});
  ASSERT_EQ(fixed.exit_code, 0) << fixed.err;
  EXPECT_TRUE(has(fixed.out, "The driver holds fan 0 manual at 55%, fan 1 manual at 55%.")) << fixed.out;
  EXPECT_TRUE(has(slurp(etc() / "tuning.json"), "\"fan\":{\"targetPct\":55}}\n"));
  state_when([](const std::string& s) { return has(s, "\"curve\":null") && has(s, "\"fan\":{\"targetPct\":55}"); });
  EXPECT_TRUE(fans_at(55)) << gpu();

  Outcome automatic = helper({"save-fan", "auto"});
  ASSERT_EQ(automatic.exit_code, 0) << automatic.err;
  EXPECT_TRUE(has(automatic.out, "fan 0 automatic")) << automatic.out;
  state_when([](const std::string& s) { return has(s, "\"fan\":\"auto\"},\"appliedAt\""); });
  EXPECT_TRUE(fans_auto()) << gpu();
}

}  // namespace
