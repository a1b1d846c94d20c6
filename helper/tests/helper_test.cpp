// quorvanel-rig-helper, run as a separate process. The test build looks for its tools in a
// scratch directory holding the fakes of helper/tests/fakes and accepts the test runner's user
// in place of root; the installed build is only checked for refusing to run without root and
// for carrying none of those test hooks. Run as root, the helper acts for the unprivileged user
// 65534 (as if that user had run sudo), so its nvidia-settings runs really change identity.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/process.hpp"
#include "rig_test.hpp"

namespace fs = std::filesystem;
using rig::test::TempDir;
using Args = std::vector<std::string>;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The user the helper acts for: an unprivileged one when the tests run as root.
constexpr uid_t kNobody = 65534;
uid_t caller_uid() { return ::geteuid() == 0 ? kNobody : ::getuid(); }

class Helper : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tools());
    for (const char* name : {"nvidia-smi", "nvidia-settings", "common.sh"}) {
      fs::copy_file(fs::path(RIG_HELPER_FAKES) / name, tools() / name);
      fs::permissions(tools() / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    }
    home_ = dir_.path() / "home";
    fs::create_directories(home_);
    xauth_ = dir_.write("home/.Xauthority", "cookie-of-the-user");
    if (::geteuid() == 0) {
      // The fakes run as the caller write their logs here; the tools directory stays root's.
      ASSERT_EQ(::chown(dir_.path().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
      ASSERT_EQ(::chown(home_.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chown(xauth_.c_str(), kNobody, kNobody), 0);
    }
  }

  fs::path tools() const { return dir_.path() / "tools"; }
  std::string home() const { return home_.string(); }
  std::string xauth() const { return xauth_.string(); }
  Args x_args() const { return {":0", xauth(), home()}; }

  // Runs the test build as the user with id `sudo_uid` (the runner's own by default).
  using Env = std::vector<std::pair<std::string, std::string>>;
  // `caller_variable` names how the caller's id arrives: SUDO_UID, or PKEXEC_UID as pkexec sets it.
  Outcome helper(const Args& args, std::optional<std::string> sudo_uid = std::nullopt, const Env& extra = {},
                 const std::string& caller_variable = "SUDO_UID") const {
    rig::host::RunOptions options;
    options.env = {{"RIG_HELPER_TEST_TOOL_DIR", tools().string()},
                   {caller_variable, sudo_uid.value_or(std::to_string(caller_uid()))},
                   // Must not reach the tools.
                   {"RIG_TEST_LEAK", "1"},
                   {"PATH", "/nonexistent:/usr/bin:/bin"}};
    options.env.insert(options.env.end(), extra.begin(), extra.end());
    options.timeout = std::chrono::seconds(30);
    auto result = rig::host::run_process(RIG_HELPER_TESTBUILD, args, options);
    EXPECT_TRUE(result.has_value());
    if (!result) return {};
    return {result->exited ? result->exit_code : -1, result->out, result->err};
  }

  // Runs the test build as helper() does, from a child of this process that first calls
  // `prepare` (between fork and execve, so system calls only). Its exit status is
  // kNotPrepared when `prepare` returned false.
  static constexpr int kNotPrepared = 99;
  Outcome helper_prepared(const Args& args, const std::function<bool()>& prepare) const {
    std::string program = RIG_HELPER_TESTBUILD;
    std::vector<std::string> env = {"RIG_HELPER_TEST_TOOL_DIR=" + tools().string(),
                                    "SUDO_UID=" + std::to_string(caller_uid()), "PATH=/usr/bin:/bin"};
    std::vector<char*> argv = {program.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::dup2(devnull, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(127);
      if (!prepare()) ::_exit(kNotPrepared);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(devnull);
    ::close(out[1]);
    ::close(err[1]);
    auto drain = [](int fd) {
      std::string text;
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
      ::close(fd);
      return text;
    };
    Outcome outcome;
    outcome.out = drain(out[0]);
    outcome.err = drain(err[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
  }

  std::vector<Args> calls(const std::string& tool) const {
    std::vector<Args> result;
    std::ifstream in(dir_.path() / (tool + ".log"));
    std::string line;
    while (std::getline(in, line)) {
      Args args;
      if (line.size() >= 2) {
        std::string body = line.substr(1, line.size() - 2);
        size_t start = 0;
        while (true) {
          auto at = body.find("][", start);
          args.push_back(body.substr(start, at - start));
          if (at == std::string::npos) break;
          start = at + 2;
        }
      }
      result.push_back(args);
    }
    return result;
  }

  // The variable names (and values) the tool last received.
  std::set<std::string> env_of(const std::string& tool) const {
    std::set<std::string> vars;
    std::istringstream in(slurp(dir_.path() / (tool + ".env")));
    std::string line;
    while (std::getline(in, line)) {
      // The shell running the fake adds its working directory itself.
      if (line.rfind("PWD=", 0) != 0) vars.insert(line);
    }
    return vars;
  }

  void can(const std::string& file, const std::string& text) const { dir_.write(file, text); }
  std::string state(const std::string& file) const { return slurp(dir_.path() / file); }

  TempDir dir_;
  fs::path home_;
  fs::path xauth_;
};

const Args kQueryLimits = {"-i", "0", "--query-gpu=power.min_limit,power.max_limit",
                           "--format=csv,noheader,nounits"};
const Args kQueryDefault = {"-i", "0", "--query-gpu=power.default_limit", "--format=csv,noheader,nounits"};
const Args kListGpus = {"-q", "gpus", "-V"};

void expect_one_error_line(const Outcome& run) {
  EXPECT_NE(run.exit_code, 0);
  EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u) << run.err;
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line only: " << run.err;
}

TEST_F(Helper, EveryOperationRunsItsToolWithExactlyTheseArguments) {
  struct Case {
    Args args;
    std::vector<Args> smi;
    std::vector<Args> settings;
  };
  auto x = x_args();
  auto with_x = [&](Args head) {
    head.insert(head.end(), x.begin(), x.end());
    return head;
  };
  const std::vector<Case> cases = {
      {{"power", "263"}, {kQueryLimits, {"-i", "0", "-pl", "263"}}, {}},
      {{"power", "175"}, {kQueryLimits, {"-i", "0", "-pl", "175"}}, {}},
      {{"persistence", "1"}, {{"-i", "0", "-pm", "1"}}, {}},
      {{"persistence", "0"}, {{"-i", "0", "-pm", "0"}}, {}},
      {{"clock-lock", "210", "210"}, {{"-i", "0", "-lgc", "210,210"}}, {}},
      {{"clock-lock", "1400", "4500"}, {{"-i", "0", "-lgc", "1400,4500"}}, {}},
      {{"clock-unlock"}, {{"-i", "0", "-rgc"}}, {}},
      {with_x({"fan", "30"}), {}, {kListGpus, {"-a", "[gpu:0]/GPUFanControlState=1", "-a", "[fan:0]/GPUTargetFanSpeed=30"}}},
      {with_x({"fan", "100"}), {}, {kListGpus, {"-a", "[gpu:0]/GPUFanControlState=1", "-a", "[fan:0]/GPUTargetFanSpeed=100"}}},
      {with_x({"fan-auto"}), {}, {{"-a", "[gpu:0]/GPUFanControlState=0"}}},
      {with_x({"offsets", "-1000", "6000"}),
       {},
       {{"-a", "[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=-1000", "-a",
         "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=6000"}}},
      {with_x({"offsets", "1000", "-2000"}),
       {},
       {{"-a", "[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=1000", "-a",
         "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=-2000"}}},
      {with_x({"reset"}),
       {kQueryDefault, {"-i", "0", "-pl", "250"}},
       {{"-a", "[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=0", "-a",
         "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=0", "-a", "[gpu:0]/GPUFanControlState=0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    fs::remove(dir_.path() / "nvidia-smi.log");
    fs::remove(dir_.path() / "nvidia-settings.log");
    Outcome run = helper(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(calls("nvidia-smi"), c.smi);
    EXPECT_EQ(calls("nvidia-settings"), c.settings);
  }
}

TEST_F(Helper, ToolsGetOnlyAMinimalEnvironmentAndTheUsersAuthorityFile) {
  ASSERT_EQ(helper({"clock-unlock"}).exit_code, 0);
  EXPECT_EQ(env_of("nvidia-smi"), (std::set<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"}));

  ASSERT_EQ(helper({"fan-auto", ":1.0", xauth(), home()}).exit_code, 0);
  auto env = env_of("nvidia-settings");
  EXPECT_EQ(env.size(), 3u);
  EXPECT_TRUE(env.count("DISPLAY=:1.0"));
  // HOME is the caller's from the password database (or a private empty one), never the
  // argument.
  EXPECT_FALSE(env.count("HOME=" + home()));
  // The file is handed over already opened, so it cannot be swapped after the checks.
  EXPECT_EQ(slurp(dir_.path() / "nvidia-settings.xauth"), "cookie-of-the-user");
}

TEST_F(Helper, PowerLimitIsCheckedAgainstTheGpusOwnRange) {
  for (const char* watts : {"174", "264"}) {
    Outcome run = helper({"power", watts});
    EXPECT_EQ(run.err, "ERROR: Power limit must be between 175 W and 263 W.\n") << watts;
    EXPECT_NE(run.exit_code, 0);
  }
  // Only the range was read; nothing was written.
  EXPECT_EQ(calls("nvidia-smi"), (std::vector<Args>{kQueryLimits, kQueryLimits}));

  // A fractional range: the whole watts inside it, as the app sends them.
  can("nvidia-smi.limits.stdout", "174.50, 263.50\n");
  for (const char* watts : {"174", "264"}) {
    EXPECT_EQ(helper({"power", watts}).err, "ERROR: Power limit must be between 175 W and 263 W.\n") << watts;
  }
  fs::remove(dir_.path() / "nvidia-smi.log");
  EXPECT_EQ(helper({"power", "175"}).exit_code, 0);
  EXPECT_EQ(calls("nvidia-smi"), (std::vector<Args>{kQueryLimits, {"-i", "0", "-pl", "175"}}));
  fs::remove(dir_.path() / "nvidia-smi.log");

  can("nvidia-smi.limits.stdout", "[N/A], 263.00\n");
  EXPECT_EQ(helper({"power", "200"}).err, "ERROR: This GPU does not expose a minimum power limit.\n");
  can("nvidia-smi.limits.stdout", "100.00, [N/A]\n");
  EXPECT_EQ(helper({"power", "200"}).err, "ERROR: This GPU does not expose a maximum power limit.\n");
  can("nvidia-smi.limits.stdout", "\n\n");
  expect_one_error_line(helper({"power", "200"}));
  for (const auto& call : calls("nvidia-smi")) EXPECT_NE(call[2], "-pl");
}

TEST_F(Helper, NvidiaSettingsRunsAsTheCallerAndNvidiaSmiAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing identity needs root";
  const std::vector<Args> runs = {{"fan", "40", ":0", xauth(), home()},
                                  {"fan-auto", ":0", xauth(), home()},
                                  {"offsets", "10", "20", ":0", xauth(), home()},
                                  {"reset", ":0.1", xauth(), home()}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    fs::remove(dir_.path() / "nvidia-settings.ids");
    fs::remove(dir_.path() / "nvidia-smi.ids");
    Outcome run = helper(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Every nvidia-settings run had the caller's user and group ids and none of root's groups.
    std::istringstream ids(state("nvidia-settings.ids"));
    std::string line;
    int count = 0;
    while (std::getline(ids, line)) {
      EXPECT_EQ(line, "[65534][65534]");
      ++count;
    }
    EXPECT_EQ(count, args[0] == "fan" ? 2 : 1);  // fan first lists the GPU's fans
    // The authority file still reaches it, and HOME is a private empty directory of the
    // caller's (nobody's home in the password database does not exist), gone afterwards.
    EXPECT_EQ(state("nvidia-settings.xauth"), "cookie-of-the-user");
    std::smatch home;
    std::string described = state("nvidia-settings.home");
    ASSERT_TRUE(std::regex_match(described, home, std::regex(R"((/tmp/quorvanel-rig-home\.\w+) 65534 700 \[\]\n)")))
        << described;
    EXPECT_FALSE(fs::exists(home[1].str()));
    if (args[0] == "reset") {
      std::string smi = state("nvidia-smi.ids");
      EXPECT_EQ(smi.rfind("[0][", 0), 0u) << smi;
    }
  }
}

TEST_F(Helper, ManualFanTargetGoesToEveryFanOfGpu0) {
  const std::string fixtures = std::string(RIG_FIXTURES_DIR) + "/nvidia-settings/";
  struct Case {
    const char* what;
    std::string listing;  // canned "-q gpus -V" answer; empty: the call fails
    Args fans;
  };
  const std::vector<Case> cases = {
      {"two GPUs, two fans on GPU 0", slurp(fixtures + "gpus-verbose-two-gpus.txt"),
       {"[fan:0]/GPUTargetFanSpeed=55", "[fan:1]/GPUTargetFanSpeed=55"}},
      {"no fan listed", slurp(fixtures + "gpus-verbose-no-fans.txt"), {"[fan:0]/GPUTargetFanSpeed=55"}},
      {"since 510: no host in the names", slurp(fixtures + "gpus-verbose-since-510.txt"),
       {"[fan:0]/GPUTargetFanSpeed=55", "[fan:1]/GPUTargetFanSpeed=55", "[fan:2]/GPUTargetFanSpeed=55"}},
      {"errors ahead of a good listing", slurp(fixtures + "gpus-verbose-errors-ahead.txt"),
       {"[fan:0]/GPUTargetFanSpeed=55", "[fan:1]/GPUTargetFanSpeed=55"}},
      {"listing fails", "", {"[fan:0]/GPUTargetFanSpeed=55"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.listing.empty(), std::string(c.what) == "listing fails") << "fixture not read";
    fs::remove(dir_.path() / "nvidia-settings.log");
    if (c.listing.empty()) {
      can("nvidia-settings.gpus.stderr", "ERROR: Unable to find display on any available system\n");
      can("nvidia-settings.gpus.exit", "1");
    } else {
      can("nvidia-settings.gpus.stdout", c.listing);
    }
    Outcome run = helper({"fan", "55", ":0", xauth(), home()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    Args assign = {"-a", "[gpu:0]/GPUFanControlState=1"};
    for (const auto& fan : c.fans) assign.insert(assign.end(), {"-a", fan});
    EXPECT_EQ(calls("nvidia-settings"), (std::vector<Args>{kListGpus, assign}));
  }
}

TEST_F(Helper, ResetSkipsThePowerLimitWhenTheGpuHasNoDefault) {
  can("nvidia-smi.default.stdout", "[N/A]\n");
  Outcome run = helper({"reset", ":0", xauth(), home()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(calls("nvidia-smi"), std::vector<Args>{kQueryDefault});
  EXPECT_EQ(calls("nvidia-settings").size(), 1u);

  // A failed power reset stops before the settings are touched.
  fs::remove(dir_.path() / "nvidia-settings.log");
  fs::remove(dir_.path() / "nvidia-smi.default.stdout");
  can("nvidia-smi.pl.stderr", "Insufficient Permissions\n");
  can("nvidia-smi.pl.exit", "4");
  run = helper({"reset", ":0", xauth(), home()});
  EXPECT_EQ(run.err, "ERROR: nvidia-smi failed: Insufficient Permissions\n");
  EXPECT_TRUE(calls("nvidia-settings").empty());
}

TEST_F(Helper, ToolFailuresBecomeOneErrorLine) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> canned;
    Args args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"exit status with a message",
       {{"nvidia-smi.stderr", "Failed to set power limit.\nTerminating early.\n"}, {"nvidia-smi.exit", "3"}},
       {"persistence", "1"},
       "ERROR: nvidia-smi failed: Failed to set power limit. Terminating early.\n"},
      {"message on standard output only",
       {{"nvidia-smi.stdout", "Unable to set\n"}, {"nvidia-smi.exit", "2"}},
       {"clock-unlock"},
       "ERROR: nvidia-smi failed: Unable to set\n"},
      {"silent failure", {{"nvidia-smi.exit", "9"}}, {"clock-unlock"}, "ERROR: nvidia-smi failed: exit status 9\n"},
      {"ERROR: in the output with exit status 0",
       {{"nvidia-settings.stdout", "\nERROR: Error assigning value 1 to attribute 'GPUFanControlState'\n"}},
       {"fan-auto", ":0", xauth(), home()},
       "ERROR: nvidia-settings failed: ERROR: Error assigning value 1 to attribute 'GPUFanControlState'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [file, text] : c.canned) can(file, text);
    Outcome run = helper(c.args);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, 1);
    for (const auto& [file, text] : c.canned) fs::remove(dir_.path() / file);
  }
}

TEST_F(Helper, MissingOrUntrustedToolsAreNotRun) {
  fs::remove(tools() / "nvidia-smi");
  Outcome run = helper({"clock-unlock"});
  EXPECT_EQ(run.err, "ERROR: nvidia-smi was not found in " + tools().string() + ".\n");

  // A tool that others may change is not run as root; nor is one in a directory others may change.
  fs::permissions(tools() / "nvidia-settings", fs::perms::group_write, fs::perm_options::add);
  run = helper({"fan-auto", ":0", xauth(), home()});
  expect_one_error_line(run);
  EXPECT_NE(run.err.find("writable only by root"), std::string::npos) << run.err;
  fs::permissions(tools() / "nvidia-settings", fs::perms::group_write, fs::perm_options::remove);
  fs::permissions(tools(), fs::perms::others_write, fs::perm_options::add);
  expect_one_error_line(helper({"fan-auto", ":0", xauth(), home()}));
  EXPECT_TRUE(calls("nvidia-settings").empty());
}

TEST_F(Helper, HostileCommandLinesReachNoTool) {
  ::mkfifo((dir_.path() / "fifo").c_str(), 0600);
  const std::string fifo = (dir_.path() / "fifo").string();
  const std::string file = xauth();
  const std::string h = home();
  const std::string other_uid = std::to_string(::getuid() + 4242);
  struct Case {
    Args args;
    std::optional<std::string> sudo_uid = std::nullopt;
  };
  const std::vector<Case> cases = {
      // operation and argument count
      {{}},
      {{"bogus"}},
      {{"POWER", "200"}},
      {{"--help"}},
      {{"power"}},
      {{"power", "200", "1"}},
      {{"persistence"}},
      {{"clock-lock", "1400"}},
      {{"clock-lock", "1400,1500"}},
      {{"clock-unlock", "x"}},
      {{"fan", "50", ":0", file}},
      {{"fan-auto", ":0", file, h, "extra"}},
      {{"offsets", "0", "0", ":0", file}},
      {{"reset", ":0"}},
      // numbers
      {{"power", "-pl"}},
      {{"power", "200.5"}},
      {{"power", "+200"}},
      {{"power", " 200"}},
      {{"power", "200 "}},
      {{"power", "0x10"}},
      {{"power", "1e3"}},
      {{"power", "0200"}},
      {{"power", ""}},
      {{"power", "0"}},
      {{"power", "-200"}},
      {{"power", "99999999999999999999999999"}},
      {{"persistence", "2"}},
      {{"persistence", "true"}},
      {{"persistence", "01"}},
      {{"persistence", "-pm"}},
      {{"fan", "29", ":0", file, h}},
      {{"fan", "101", ":0", file, h}},
      {{"fan", "50%", ":0", file, h}},
      {{"fan", "-a", ":0", file, h}},
      {{"offsets", "1001", "0", ":0", file, h}},
      {{"offsets", "-1001", "0", ":0", file, h}},
      {{"offsets", "0", "6001", ":0", file, h}},
      {{"offsets", "0", "-2001", ":0", file, h}},
      {{"offsets", "--1", "0", ":0", file, h}},
      {{"offsets", "-0", "0", ":0", file, h}},
      {{"offsets", "0", "1;reboot", ":0", file, h}},
      {{"clock-lock", "209", "300"}},
      {{"clock-lock", "300", "4501"}},
      {{"clock-lock", "1500", "1400"}},
      {{"clock-lock", "-lgc", "1500"}},
      {{"clock-lock", "4294967506", "300"}},
      // display
      {{"fan-auto", ":0; rm -rf /", file, h}},
      {{"fan-auto", "", file, h}},
      {{"fan-auto", "0", file, h}},
      {{"fan-auto", ":", file, h}},
      {{"fan-auto", ":0.", file, h}},
      {{"fan-auto", ":abc", file, h}},
      {{"fan-auto", "-display:0", file, h}},
      {{"fan-auto", "host name:0", file, h}},
      {{"fan-auto", "localhost:0", file, h}},
      {{"fan-auto", "unix:0", file, h}},
      {{"fan-auto", "attacker.example:0.0", file, h}},
      {{"fan-auto", "[::1]:0", file, h}},
      {{"fan-auto", ":12345", file, h}},
      {{"fan-auto", ":0.123", file, h}},
      {{"fan-auto", ": 0", file, h}},
      {{"fan-auto", "$(id):0", file, h}},
      {{"fan-auto", ":0\n", file, h}},
      // authority file
      {{"fan-auto", ":0", "relative/.Xauthority", h}},
      {{"fan-auto", ":0", h + "/../home/.Xauthority", h}},
      {{"fan-auto", ":0", h + "/./.Xauthority", h}},
      {{"fan-auto", ":0", h + "//.Xauthority", h}},
      {{"fan-auto", ":0", "/", h}},
      {{"fan-auto", ":0", h + "/missing", h}},
      {{"fan-auto", ":0", h, h}},
      {{"fan-auto", ":0", fifo, h}},
      {{"fan-auto", ":0", "/dev/null", h}},
      {{"fan-auto", ":0", file, h}, other_uid},
      // home
      {{"fan-auto", ":0", file, "home"}},
      {{"fan-auto", ":0", file, ""}},
      {{"fan-auto", ":0", file, h + "/.."}},
      // who is asking
      {{"clock-unlock"}, "abc"},
      {{"clock-unlock"}, "-1"},
      {{"clock-unlock"}, ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown + (c.sudo_uid ? " as uid " + *c.sudo_uid : ""));
    expect_one_error_line(helper(c.args, c.sudo_uid));
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "nvidia-smi.log"));
  EXPECT_FALSE(fs::exists(dir_.path() / "nvidia-settings.log"));
}

TEST_F(Helper, RefusalsSayWhatWasWrong) {
  EXPECT_EQ(helper({"fan", "29", ":0", xauth(), home()}).err, "ERROR: Fan target must be between 30% and 100%.\n");
  EXPECT_EQ(helper({"offsets", "0", "-2001", ":0", xauth(), home()}).err,
            "ERROR: Memory offset must be between -2000 and 6000 MHz.\n");
  EXPECT_EQ(helper({"clock-lock", "1500", "1400"}).err,
            "ERROR: Clock lock must be between 210 and 4500 MHz, with the minimum at or below the maximum.\n");
  EXPECT_EQ(helper({"power"}).err, "ERROR: power takes 1 argument, got 0. Usage: power WATTS\n");
  // Text from the command line is shown only as printable ASCII.
  EXPECT_EQ(helper({"bo\x1b[2Jgus"}).err, "ERROR: Unknown operation: bo?[2Jgus\n");
  EXPECT_EQ(helper({"fan-auto", "localhost:0", xauth(), home()}).err,
            "ERROR: Invalid display name (only a local display such as :0 or :1.0): localhost:0\n");
  Outcome run = helper({"fan-auto", ":0", xauth(), home()}, std::to_string(::getuid() + 4242));
  EXPECT_EQ(run.err, "ERROR: The invoking user " + std::to_string(::getuid() + 4242) + " is unknown.\n");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(xauth().c_str(), 0, 0), 0);
    run = helper({"fan-auto", ":0", xauth(), home()});
    EXPECT_EQ(run.err, "ERROR: The X authority file " + xauth() + " is not a regular file owned by the invoking user.\n");
    // Nor is nvidia-settings run for root itself.
    run = helper({"fan-auto", ":0", xauth(), home()}, "0");
    EXPECT_EQ(run.err, "ERROR: nvidia-settings is never run as root; run the app as your own user.\n");
  }
}

// A process of the caller's that still has root as its saved user id, as a set-user-id program
// has while it runs with the caller's id for a moment: root may read its memory and
// environment, the caller may not. With `hold`, the process is the caller's through and
// through and holds that path open (O_PATH), so /proc/PID/fd/N leads to it.
class CallerProcess {
 public:
  explicit CallerProcess(uid_t saved_uid, const std::string& hold = "") {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = -1;
      if (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
          ::setresuid(kNobody, kNobody, saved_uid) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0) {
        fd = hold.empty() ? 0 : ::open(hold.c_str(), O_PATH);
      }
      ssize_t ignored = ::write(ready[1], &fd, sizeof fd);
      (void)ignored;
      while (true) ::pause();
    }
    ::close(ready[1]);
    EXPECT_EQ(::read(ready[0], &fd_, sizeof fd_), static_cast<ssize_t>(sizeof fd_));
    ::close(ready[0]);
  }
  ~CallerProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  CallerProcess(const CallerProcess&) = delete;
  CallerProcess& operator=(const CallerProcess&) = delete;
  std::string proc(const std::string& entry) const { return "/proc/" + std::to_string(pid_) + "/" + entry; }
  // The path through /proc to what it holds.
  std::string held() const { return proc("fd/" + std::to_string(fd_)); }
  bool ready() const { return fd_ >= 0; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

TEST_F(Helper, TheAuthorityFileIsReadOnlyWithTheCallersOwnRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing identity needs root";
  // The caller's own process, mid-way through a set-user-id program: the caller cannot read its
  // environment, though the entry is theirs on paper (owner nobody, a regular file).
  CallerProcess setuid_program(0);
  ASSERT_TRUE(setuid_program.ready());
  const std::string environ_path = setuid_program.proc("environ");
  ASSERT_FALSE(slurp(environ_path).empty()) << "root reads it";
  CallerProcess holds_environ(kNobody, environ_path);
  const std::string root_file = dir_.write("secret", "root-only").string();
  ::chmod(root_file.c_str(), 0600);
  CallerProcess holds_root_file(kNobody, root_file);
  ASSERT_TRUE(holds_environ.ready() && holds_root_file.ready());

  const std::vector<std::pair<const char*, std::string>> paths = {
      {"another process's environment", environ_path},
      {"the same, through a descriptor the caller holds", holds_environ.held()},
      {"a root-only file, through a descriptor the caller holds", holds_root_file.held()},
  };
  for (const auto& [what, path] : paths) {
    SCOPED_TRACE(std::string(what) + ": " + path);
    fs::remove(dir_.path() / "nvidia-settings.xauth");
    Outcome run = helper({"fan-auto", ":0", path, home()});
    expect_one_error_line(run);
    EXPECT_NE(run.err.find("X authority file"), std::string::npos) << run.err;
    EXPECT_EQ(state("nvidia-settings.xauth"), "") << "nvidia-settings read what the caller may not";
  }
  EXPECT_TRUE(calls("nvidia-settings").empty());
}

TEST_F(Helper, CallersWithHundredsOfGroupsAreServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace and changing identity need root";
  // A group database, seen only by this run of the helper, that puts nobody into 300 groups.
  passwd* pw = ::getpwuid(kNobody);
  ASSERT_NE(pw, nullptr);
  std::string groups = slurp("/etc/group");
  std::set<std::string> extra;
  for (int i = 0; i < 300; ++i) {
    std::string gid = std::to_string(3900000 + i);
    groups += "rigtest-many-" + std::to_string(i) + ":x:" + gid + ":" + pw->pw_name + "\n";
    extra.insert(gid);
  }
  const std::string group_file = dir_.write("group", groups).string();
  Outcome run = helper_prepared({"fan", "50", ":0", xauth(), home()}, [&] {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(group_file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
  });
  if (run.exit_code == kNotPrepared) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(calls("nvidia-settings").size(), 2u);
  // Each run had every one of the caller's groups.
  std::istringstream ids(state("nvidia-settings.ids"));
  std::string line;
  while (std::getline(ids, line)) {
    std::istringstream list(line.substr(line.find("][") + 2));
    std::set<std::string> seen;
    for (std::string gid; list >> gid;) seen.insert(gid.back() == ']' ? gid.substr(0, gid.size() - 1) : gid);
    for (const auto& gid : extra) EXPECT_TRUE(seen.count(gid)) << gid;
  }
}

TEST_F(Helper, ToolsKeepNeitherTheCallersTerminalNorTheirLimits) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs nvidia-smi as root";
  // The helper runs in a session of its own with a terminal, as under sudo in a terminal, and
  // (when asked) with a caller's tiny soft limits: no file may grow, few descriptors.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  auto run_with_terminal = [&](const Args& args, bool tiny_limits) {
    rlimit no_growth{}, few_files{};
    ::getrlimit(RLIMIT_FSIZE, &no_growth);
    ::getrlimit(RLIMIT_NOFILE, &few_files);
    no_growth.rlim_cur = 0;
    few_files.rlim_cur = 16;
    return helper_prepared(args, [&] {
      if (::setsid() < 0) return false;
      int tty = ::open(terminal.c_str(), O_RDWR);  // becomes the session's terminal
      if (tty < 0 || ::dup2(tty, 0) != 0) return false;
      return !tiny_limits ||
             (::setrlimit(RLIMIT_FSIZE, &no_growth) == 0 && ::setrlimit(RLIMIT_NOFILE, &few_files) == 0);
    });
  };

  // nvidia-smi, as root, has the limits of a fresh system, not the caller's.
  Outcome run = run_with_terminal({"power", "200"}, true);
  ASSERT_NE(run.exit_code, kNotPrepared);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(state("nvidia-smi.limits"), "unlimited 1024\n");

  // nvidia-settings leads a session of its own, without a terminal; nvidia-smi shows that the
  // terminal was there to be inherited.
  run = run_with_terminal({"reset", ":0", xauth(), home()}, false);
  ::close(master);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::istringstream smi(state("nvidia-smi.session")), settings(state("nvidia-settings.session"));
  long smi_pid = 0, smi_session = 0, smi_tty = 0, pid = 0, session = 0, tty = -1;
  ASSERT_TRUE(smi >> smi_pid >> smi_session >> smi_tty);
  ASSERT_TRUE(settings >> pid >> session >> tty);
  EXPECT_NE(smi_tty, 0);
  EXPECT_EQ(session, pid);
  EXPECT_EQ(tty, 0);
}

TEST(InstalledHelper, HasNoTestHooksAndInsistsOnRoot) {
  std::string binary = slurp(RIG_HELPER_INSTALLED);
  ASSERT_FALSE(binary.empty());
  EXPECT_EQ(binary.find("RIG_HELPER_TEST"), std::string::npos);
  EXPECT_NE(binary.find("/usr/sbin"), std::string::npos);

  // Nothing here reaches a tool: as root the operation is refused for its argument count.
  auto run = rig::host::run_process(RIG_HELPER_INSTALLED, {"clock-unlock", "now"});
  ASSERT_TRUE(run.has_value());
  EXPECT_NE(run->exit_code, 0);
  if (::geteuid() == 0) {
    EXPECT_EQ(run->err, "ERROR: clock-unlock takes 0 arguments, got 1. Usage: clock-unlock\n");
  } else {
    EXPECT_EQ(run->err, "ERROR: The Quorvanel Ziv control helper must run as root, through sudo or pkexec.\n");
  }
}

// A GPU that nvidia-settings lists as connected to no fan: nothing is assigned.
TEST_F(Helper, AGpuWithoutAFanIsSaidSo) {
  can("nvidia-settings.gpus.stdout", slurp(std::string(RIG_FIXTURES_DIR) + "/nvidia-settings/gpus-verbose-not-connected.txt"));
  Outcome run = helper({"fan", "55", ":0", xauth(), home()});
  EXPECT_EQ(run.err, "ERROR: GPU 0 has no controllable fan.\n");
  EXPECT_EQ(calls("nvidia-settings"), (std::vector<Args>{kListGpus}));
}

// Fans and offsets through the fake NVML on the state in the test's directory.
class HelperNvml : public Helper {
 protected:
  Env nvml(const char* library = RIG_FAKE_NVML) const {
    return {{"RIG_HELPER_TEST_NVML", library}, {"FAKE_DIR", dir_.path().string()}};
  }
  void gpu(const std::string& assignments) const { can("gpu.state", assignments); }
  bool holds(const std::string& assignment) const { return state("gpu.state").find(assignment + "\n") != std::string::npos; }
  bool no_tool_ran() const {
    return !fs::exists(dir_.path() / "nvidia-settings.log") && !fs::exists(dir_.path() / "nvidia-smi.log");
  }
};

TEST_F(HelperNvml, WritesEveryFanAndBothOffsetsWithoutADisplay) {
  if (::geteuid() != 0) GTEST_SKIP() << "the driver takes writes from root only";
  gpu("gpu0_fans='0 1'\nnvml_offset_step='8'\n");
  Outcome fan = helper({"fan", "55"}, std::nullopt, nvml());
  EXPECT_EQ(fan.exit_code, 0) << fan.err;
  EXPECT_EQ(fan.out, "The driver holds fan 0 manual at 55%, fan 1 manual at 55%.\n");
  EXPECT_EQ(fan.err, "");
  EXPECT_TRUE(holds("fan_target='55'") && holds("nvml_fan1_target='55'"));

  Outcome offsets = helper({"offsets", "465", "1000"}, std::nullopt, nvml());
  EXPECT_EQ(offsets.exit_code, 0) << offsets.err;
  EXPECT_EQ(offsets.out, "The driver holds a core offset of +464 MHz and a memory offset of +1000 MHz.\n");

  Outcome automatic = helper({"fan-auto"}, std::nullopt, nvml());
  EXPECT_EQ(automatic.out, "The driver holds fan 0 automatic (target 55%), fan 1 automatic (target 55%).\n");
  EXPECT_TRUE(no_tool_ran());

  // The X11 arguments of older apps change nothing while NVML can do it.
  Outcome full = helper({"offsets", "0", "0", ":0", xauth(), home()}, std::nullopt, nvml());
  EXPECT_EQ(full.exit_code, 0) << full.err;
  EXPECT_TRUE(holds("core_offset='0'"));
  EXPECT_TRUE(no_tool_ran());

  // reset: the default power limit through nvidia-smi, offsets and fans through NVML.
  gpu("gpu0_fans='0 1'\ncore_offset=100\nmem_offset=500\nfan_state=1\nnvml_fan1_state='1'\n");
  Outcome reset = helper({"reset"}, std::nullopt, nvml());
  EXPECT_EQ(reset.exit_code, 0) << reset.err;
  EXPECT_EQ(calls("nvidia-smi"), (std::vector<Args>{kQueryDefault, {"-i", "0", "-pl", "250"}}));
  EXPECT_TRUE(holds("core_offset='0'") && holds("mem_offset='0'") && holds("fan_state='0'") &&
              holds("nvml_fan1_state='0'"));
  EXPECT_FALSE(fs::exists(dir_.path() / "nvidia-settings.log"));
}

TEST_F(HelperNvml, AHalfDoneWriteIsUndone) {
  if (::geteuid() != 0) GTEST_SKIP() << "the driver takes writes from root only";
  gpu("gpu0_fans='0 1 2'\nnvml_fail_nvmlDeviceSetFanSpeed_v2_1='999'\n");
  Outcome fan = helper({"fan", "70"}, std::nullopt, nvml());
  expect_one_error_line(fan);
  EXPECT_NE(fan.err.find("Could not set fan 1 of GPU 0"), std::string::npos) << fan.err;
  EXPECT_NE(fan.err.find("every fan of GPU 0 was returned to automatic control"), std::string::npos) << fan.err;
  EXPECT_TRUE(holds("fan_state='0'") && holds("nvml_fan1_state='0'") && holds("nvml_fan2_state='0'"));

  gpu("core_offset=50\nmem_offset=200\nnvml_fail_nvmlDeviceSetClockOffsets_2='999'\n");
  Outcome offsets = helper({"offsets", "300", "1500", ":0", xauth(), home()}, std::nullopt, nvml());
  expect_one_error_line(offsets);
  EXPECT_NE(offsets.err.find("the core offset was restored to +50 MHz"), std::string::npos) << offsets.err;
  EXPECT_TRUE(holds("core_offset='50'") && holds("mem_offset='200'"));

  // Any failure other than a missing call is an error, not a quiet change of route.
  gpu("nvml_euid='1000'\n");
  expect_one_error_line(helper({"fan-auto", ":0", xauth(), home()}, std::nullopt, nvml()));
  EXPECT_TRUE(no_tool_ran());
}

TEST_F(HelperNvml, OlderDriversRunNvidiaSettingsAsTheCallerOnlyWithADisplay) {
  Outcome bare = helper({"offsets", "100", "200"}, std::nullopt, nvml(RIG_FAKE_NVML_OLD));
  expect_one_error_line(bare);
  EXPECT_NE(bare.err.find("NVML cannot change the fans or clock offsets with this driver"), std::string::npos);
  expect_one_error_line(helper({"reset"}, std::nullopt, nvml(RIG_FAKE_NVML_OLD)));
  EXPECT_TRUE(no_tool_ran());  // refused before the power limit was touched

  Outcome full = helper({"offsets", "100", "200", ":0", xauth(), home()}, std::nullopt, nvml(RIG_FAKE_NVML_OLD));
  EXPECT_EQ(full.exit_code, 0) << full.err;
  EXPECT_EQ(calls("nvidia-settings"),
            (std::vector<Args>{{"-a", "[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=100", "-a",
                                "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=200"}}));
  EXPECT_EQ(state("nvidia-settings.ids").rfind("[" + std::to_string(caller_uid()) + "]", 0), 0u);
}

// Under pkexec the caller comes from PKEXEC_UID; the tool runs as that user.
TEST_F(HelperNvml, PkexecNamesTheCaller) {
  Outcome run = helper({"fan-auto", ":0", xauth(), home()}, std::nullopt, nvml(RIG_FAKE_NVML_OLD), "PKEXEC_UID");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(state("nvidia-settings.ids").rfind("[" + std::to_string(caller_uid()) + "]", 0), 0u);
  Env both = nvml(RIG_FAKE_NVML_OLD);
  both.push_back({"PKEXEC_UID", std::to_string(caller_uid())});
  Outcome twice = helper({"clock-unlock"}, std::nullopt, both);
  EXPECT_EQ(twice.err, "ERROR: Both SUDO_UID and PKEXEC_UID are set; run the helper through one of sudo or pkexec.\n");
  expect_one_error_line(helper({"clock-unlock"}, "abc", {}, "PKEXEC_UID"));
}

}  // namespace
