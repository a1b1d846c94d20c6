#include "gaming/launch.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "host/process.hpp"

extern char** environ;

namespace rig {

Result<pid_t> spawn_unwaited(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child starts with default signal handling and nothing blocked, whatever the
  // toolkit set up in this process.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(host::system_error(rc));

  // Reap this one child only (no SIGCHLD handler, which would take exit statuses away
  // from the runner's own waitpid calls).
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs; it is left for init to reap when this
    // process exits.
  }
  return pid;
}

bool geforce_now_installed() {
  auto result = host::run_process("flatpak", {"info", kGeForceNowAppId});
  return result && result->success();
}

Status launch_geforce_now() {
  if (!geforce_now_installed()) {
    return fail("GeForce NOW is not installed. Run: flatpak install --user GeForceNOW com.nvidia.geforcenow");
  }
  auto started = spawn_unwaited("flatpak", {"run", kGeForceNowAppId});
  if (!started) return fail("Could not launch GeForce NOW: " + started.error());
  return {};
}

Status open_url(const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return fail("Only http(s) URLs can be opened");
  }
  auto started = spawn_unwaited("xdg-open", {url});
  if (!started) return fail("Could not open the link: " + started.error());
  return {};
}

}  // namespace rig
