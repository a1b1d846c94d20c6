// Entry point of quorvanel-rig-helper. Everything outside the process (descriptors, signal
// dispositions, umask, working directory, environment) is put into a known state before the
// command line is looked at.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "helper.hpp"
#ifdef RIG_HELPER_TEST_BUILD
#include "host/seams.hpp"
#endif

int main(int argc, char** argv) {
  // Standard streams that the caller closed are reopened on /dev/null so that no file opened
  // later can take their place.
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      if (::open("/dev/null", O_RDWR) != fd) return rig::helper::kExitFailed;
    }
  }
  ::close_range(3, ~0U, 0);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGCHLD, SIG_DFL);
  ::umask(022);
  if (::chdir("/") != 0) return rig::helper::kExitFailed;

  // The installer asks a file whether it is this program before it installs it for root.
  if (argc == 2 && std::string_view(argv[1]) == "--identify") {
    ssize_t ignored = ::write(1, rig::helper::kIdentity, std::strlen(rig::helper::kIdentity));
    (void)ignored;
    return rig::helper::kExitOk;
  }

  std::optional<std::string> sudo_uid, pkexec_uid;
  if (const char* value = std::getenv("SUDO_UID")) sudo_uid = value;
  if (const char* value = std::getenv("PKEXEC_UID")) pkexec_uid = value;

  rig::helper::Config config = rig::helper::installed_config();
#ifdef RIG_HELPER_TEST_BUILD
  // Test build only: the fake tools' directory, and the test runner's own user in place of root,
  // which cannot take on another user's identity.
  const char* tool_dir = std::getenv("RIG_HELPER_TEST_TOOL_DIR");
  config.tool_dirs = {tool_dir != nullptr ? tool_dir : "/nonexistent"};
  config.required_euid = ::geteuid();
  config.tool_owner = ::geteuid();
  config.paths_as_user = false;
  const char* nvml = std::getenv("RIG_HELPER_TEST_NVML");
  config.nvml_library = nvml != nullptr ? nvml : "/nonexistent/libnvidia-ml.so.1";
  // The fake NVML library finds its GPU state through FAKE_DIR; no tool gets it (their
  // environments are built from nothing).
  std::optional<std::string> fake_dir;
  if (const char* dir = std::getenv("FAKE_DIR")) fake_dir = dir;
  // The saved tuning's and the service's directories, sysfs and /proc, and the service's pace.
  if (const char* dir = std::getenv("RIG_HELPER_TEST_ETC_DIR")) config.etc_dir = dir;
  if (const char* dir = std::getenv("RIG_HELPER_TEST_RUN_DIR")) config.run_dir = dir;
  if (const char* dir = std::getenv("RIG_HELPER_TEST_SYS_ROOT")) rig::host::seams().sys_root = dir;
  if (const char* dir = std::getenv("RIG_HELPER_TEST_PROC_ROOT")) rig::host::seams().proc_root = dir;
  if (const char* ms = std::getenv("RIG_HELPER_TEST_CHECK_MS")) config.check_interval_ms = std::atoi(ms);
  if (const char* ms = std::getenv("RIG_HELPER_TEST_START_WAIT_MS")) config.start_wait_ms = std::atoi(ms);
  if (const char* ms = std::getenv("RIG_HELPER_TEST_RETRY_MS")) config.retry_ms = std::atoi(ms);
  if (const char* ms = std::getenv("RIG_HELPER_TEST_TICK_MS")) config.curve_tick_ms = std::atoi(ms);
  config.crash_before_rename = std::getenv("RIG_HELPER_TEST_CRASH_BEFORE_RENAME") != nullptr;
#endif
  ::clearenv();
#ifdef RIG_HELPER_TEST_BUILD
  if (fake_dir) ::setenv("FAKE_DIR", fake_dir->c_str(), 1);
#endif

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return rig::helper::run(args, sudo_uid ? sudo_uid->c_str() : nullptr, pkexec_uid ? pkexec_uid->c_str() : nullptr,
                          config);
}
