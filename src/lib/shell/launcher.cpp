// quorvanel-rig: starts the window program with WebKit's allocator switch settled.
//
// WebKit reads its `Malloc` switch from the environment at several moments of a process's life,
// not once, so the switch can only be chosen before any of WebKit's code runs: changing it in a
// running process hands memory from one allocator to the other and ends in an allocator panic.
// This small program links nothing of GTK or WebKit; it sets the switch (unless the user chose)
// and executes the window program in its place, so the process, its id and its name stay the same
// and the switch is part of the environment from the window program's first instruction on.
//
// Why the C library's allocator: WebKit's own runs a scavenger thread in each of its processes
// that wakes ten times a second for as long as anything was allocated lately, which the live
// samples always make true (about 1 ms of CPU per sample in the web process, as much as the page's
// own work). Its hardening (type-isolated heaps) guards against hostile web content; this web view
// shows only the application's own page (no other origin can load: see navigation and the page
// policy). The programs the application starts never see a switch it chose (see allocator.hpp).
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/shell/allocator.hpp"

namespace {

// Where the window program lies, relative to this program's directory: beside it in a build
// tree, in the installed libexec directory otherwise (RIG_WINDOW_FROM_BINDIR, set by the build).
constexpr const char* kCandidates[] = {"libexec/quorvanel-rig/quorvanel-rig", RIG_WINDOW_FROM_BINDIR};

std::string own_directory() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  std::string path(self, static_cast<std::size_t>(length));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

}  // namespace

int main(int, char** argv) {
  const std::string dir = own_directory();
  if (dir.empty()) {
    std::fprintf(stderr, "quorvanel-rig: cannot find its own location (/proc is not mounted?)\n");
    return 101;
  }
  if (std::getenv(rig::shell::kAllocatorSwitch) == nullptr) {
    if (setenv(rig::shell::kAllocatorSwitch, "1", 1) != 0 || setenv(rig::shell::kChosenByLauncher, "1", 1) != 0) {
      unsetenv(rig::shell::kAllocatorSwitch);
      unsetenv(rig::shell::kChosenByLauncher);
    }
  }
  int error = ENOENT;
  for (const char* candidate : kCandidates) {
    const std::string window = dir + "/" + candidate;
    execv(window.c_str(), argv);
    if (errno != ENOENT) error = errno;
  }
  std::fprintf(stderr, "quorvanel-rig: the window program (%s/%s) could not be started: %s\n", dir.c_str(),
               RIG_WINDOW_FROM_BINDIR, std::strerror(error));
  return 101;
}
