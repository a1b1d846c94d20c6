// Finding a trusted tool and running it: exact arguments, an environment of the helper's own
// making, captured output, a time limit; for the tools that talk to the user's display the
// caller's identity in place of root's and a session of their own, for the tools run as root
// resource limits of the helper's choosing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal.hpp"

namespace rig::helper {
namespace {

// How long one tool may take before it is stopped.
constexpr int kToolTimeoutMs = 120 * 1000;
// Output kept from one tool stream; the rest is read and dropped.
constexpr std::size_t kOutputCap = 64 * 1024;

long long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool trusted(const struct stat& st, uid_t owner) {
  return st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The resource limits of a tool run as root. sudo hands the caller's limits on to the helper,
// and anyone may lower their own limits as far as they like: a file size limit of 0 or three
// descriptors could make nvidia-smi, as root, stop halfway through a change. A tool run as root
// gets the limits a freshly booted system gives instead: none, except 1024 descriptors (4096 at
// most), an 8 MiB stack, no core files and 8 MiB of locked memory, with the nice and real-time
// priority ceilings at 0 and the POSIX message queues at the kernel's default. The pending
// signal limit stays as it is: its boot value depends on the machine's memory, and nothing the
// tool does rests on it.
struct Limit {
  int resource;
  rlim_t soft;
  rlim_t hard;
};
constexpr rlim_t kNone = RLIM_INFINITY;
constexpr rlim_t kEightMiB = 8 * 1024 * 1024;
constexpr Limit kRootToolLimits[] = {
    {RLIMIT_CPU, kNone, kNone},          {RLIMIT_FSIZE, kNone, kNone},
    {RLIMIT_DATA, kNone, kNone},         {RLIMIT_STACK, kEightMiB, kNone},
    {RLIMIT_CORE, 0, kNone},             {RLIMIT_RSS, kNone, kNone},
    {RLIMIT_NOFILE, 1024, 4096},         {RLIMIT_AS, kNone, kNone},
    {RLIMIT_NPROC, kNone, kNone},        {RLIMIT_MEMLOCK, kEightMiB, kEightMiB},
    {RLIMIT_LOCKS, kNone, kNone},        {RLIMIT_MSGQUEUE, 819200, 819200},
    {RLIMIT_NICE, 0, 0},                 {RLIMIT_RTPRIO, 0, 0},
    {RLIMIT_RTTIME, kNone, kNone},
};

// In the child. Without CAP_SYS_RESOURCE (the test build run by an ordinary user, root in some
// containers) a hard limit cannot be raised: the soft limit then goes as near the default as
// the hard limit allows.
bool reset_root_tool_limits() {
  for (const Limit& limit : kRootToolLimits) {
    rlimit wanted{limit.soft, limit.hard};
    if (::setrlimit(limit.resource, &wanted) == 0) continue;
    rlimit current{};
    if (::getrlimit(limit.resource, &current) != 0) return false;
    rlimit lowered{std::min(limit.soft, current.rlim_max), current.rlim_max};
    if (::setrlimit(limit.resource, &lowered) != 0) return false;
  }
  return true;
}

// What the child tells the parent, through a pipe closed on execve, when it stops before the
// tool starts.
enum class ChildStop : int { kCallerFile = 1, kLimits = 2 };
struct ChildReport {
  ChildStop stop;
  CallerFileResult file;
};

[[noreturn]] void child_stops(int report_fd, const ChildReport& report) {
  ssize_t ignored = ::write(report_fd, &report, sizeof report);
  (void)ignored;
  ::_exit(126);
}

}  // namespace


// Every descriptor but the standard three and the caller's file is closed in the child; the
// tool is stopped after kToolTimeoutMs.
std::optional<Failure> run_tool(const std::string& path, const std::string& name, const ToolLaunch& launch,
                                ToolRun& result) {
  const auto& args = launch.args;
  const auto& env = launch.env;
  const Caller* caller = launch.as_caller;
  const bool with_file = caller != nullptr && !launch.caller_file.empty();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Room for the child to read its groups back (it may not allocate).
  std::vector<gid_t> groups_seen(caller != nullptr ? caller->groups.size() : 0);

  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out_pipe[2], err_pipe[2], report_pipe[2];
  if (devnull < 0) return Failure{kExitFailed, "Could not open /dev/null: " + std::string(std::strerror(errno))};
  int made = 0;
  for (int* p : {out_pipe, err_pipe, report_pipe}) {
    if (::pipe2(p, O_CLOEXEC) != 0) break;
    ++made;
  }
  if (made < 3) {
    int e = errno;
    ::close(devnull);
    for (int* p : {out_pipe, err_pipe, report_pipe}) {
      if (made-- <= 0) break;
      ::close(p[0]);
      ::close(p[1]);
    }
    return Failure{kExitFailed, "Could not run " + name + ": " + std::strerror(e)};
  }

  pid_t pid = ::fork();
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    if (::dup2(devnull, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) ::_exit(127);
    // The report pipe stays open (close-on-exec) above the caller's file's descriptor.
    int report = report_pipe[1];
    if (report <= kKeptFd) {
      report = ::fcntl(report, F_DUPFD_CLOEXEC, kKeptFd + 1);
      if (report < 0) ::_exit(127);
    }
    if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
    ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (caller != nullptr) {
      // No controlling terminal of the session that ran sudo.
      if (::setsid() < 0) ::_exit(127);
      become_caller_or_exit(*caller, groups_seen.data(), groups_seen.size());
    } else if (!reset_root_tool_limits()) {
      child_stops(report, {ChildStop::kLimits, {}});
    }
    if (with_file) {
      int fd = -1;
      CallerFileResult opened = open_as_caller(launch.caller_file.c_str(), caller->uid, fd);
      if (opened.error != CallerFileError::kNone) child_stops(report, {ChildStop::kCallerFile, opened});
      if (fd != kKeptFd) {
        if (::dup2(fd, kKeptFd) < 0) ::_exit(127);
        ::close(fd);
      } else if (::fcntl(kKeptFd, F_SETFD, 0) != 0) {
        ::_exit(127);
      }
    }
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int fork_errno = errno;
  ::close(devnull);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(report_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::close(report_pipe[0]);
    return Failure{kExitFailed, "Could not run " + name + ": " + std::strerror(fork_errno)};
  }

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  long long deadline = now_ms() + kToolTimeoutMs;
  char buffer[4096];
  while (open_streams > 0) {
    long long left = deadline - now_ms();
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      result.timed_out = true;  // cannot wait properly: stop the child rather than hang
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::size_t room = kOutputCap - std::min(kOutputCap, sinks[i]->size());
        sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  if (result.timed_out) ::kill(pid, SIGKILL);
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ::close(report_pipe[0]);
      return Failure{kExitFailed, "Could not wait for " + name + ": " + std::strerror(errno)};
    }
  }
  // The child has ended or become the tool, so the report pipe has no writer left.
  ChildReport report{};
  ssize_t got;
  while ((got = ::read(report_pipe[0], &report, sizeof report)) < 0 && errno == EINTR) {
  }
  ::close(report_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof report)) {
    if (report.stop == ChildStop::kCallerFile) {
      return caller_file_failure(report.file, launch.caller_file_what, launch.caller_file);
    }
    return Failure{kExitFailed, "Could not set the resource limits of " + name + "."};
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  if (result.exited && result.exit_code == 127 && result.out.empty() && result.err.empty()) {
    return Failure{kExitFailed, "Could not run " + name + " (" + path + ")."};
  }
  return std::nullopt;
}

// Success is exit status 0 with no "ERROR:" on either stream (nvidia-settings reports some
// failures that way and still exits with 0).
std::optional<Failure> tool_failure(const std::string& name, const ToolRun& run) {
  if (run.timed_out) {
    return Failure{kExitFailed, name + " did not finish within " + std::to_string(kToolTimeoutMs / 1000) +
                                    " seconds and was stopped."};
  }
  bool ok = run.exited && run.exit_code == 0 && run.out.find("ERROR:") == std::string::npos &&
            run.err.find("ERROR:") == std::string::npos;
  if (ok) return std::nullopt;
  std::string detail = one_line(run.err);
  if (detail.empty()) detail = one_line(run.out);
  if (detail.empty()) {
    detail = run.exited ? "exit status " + std::to_string(run.exit_code)
                        : "stopped by signal " + std::to_string(run.signal);
  }
  return Failure{kExitFailed, name + " failed: " + detail};
}



// The tool's resolved absolute path, found only in the configured directories. The file and the
// directory it really lives in must belong to the trusted owner and be writable by no one else.
std::optional<Failure> find_tool(const std::string& name, const Config& config, std::string& found) {
  for (const auto& dir : config.tool_dirs) {
    std::string candidate = dir + "/" + name;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) != 0) continue;
    char* real = ::realpath(candidate.c_str(), nullptr);
    if (real == nullptr) continue;
    std::string resolved(real);
    std::free(real);
    std::string parent = resolved.substr(0, resolved.rfind('/'));
    if (parent.empty()) parent = "/";
    struct stat file{}, folder{};
    if (::stat(resolved.c_str(), &file) != 0 || ::stat(parent.c_str(), &folder) != 0 ||
        !S_ISREG(file.st_mode) || (file.st_mode & S_IXUSR) == 0 || !trusted(file, config.tool_owner) ||
        !trusted(folder, config.tool_owner)) {
      return Failure{kExitFailed, name + " at " + shown(resolved) +
                                      " is not a program owned by root and writable only by root."};
    }
    found = resolved;
    return std::nullopt;
  }
  std::string dirs;
  for (const auto& dir : config.tool_dirs) dirs += (dirs.empty() ? "" : ", ") + dir;
  return Failure{kExitFailed, name + " was not found in " + dirs + "."};
}

}  // namespace rig::helper
