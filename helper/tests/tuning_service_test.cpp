// The save-tuning operation and the tuning service (`serve`), run as separate processes of the
// helper's test build against the fake NVML, with the tuning and state directories, sysfs and
// /proc pointed at scratch directories or fixtures. The service's checks run every 200 ms here.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

  // The service as a child process; its standard error goes to serve.err.
  void start_service() {
    std::string program = RIG_HELPER_TESTBUILD;
    std::vector<std::string> variables = env();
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
  }

  int stop_service(int signal = SIGTERM) {
    if (service_ <= 0) return -1;
    ::kill(service_, signal);
    int status = 0;
    ::waitpid(service_, &status, 0);
    service_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void TearDown() override { stop_service(SIGKILL); }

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

}  // namespace
