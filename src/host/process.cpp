#include "host/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "host/seams.hpp"

extern char** environ;

namespace rig::host {

namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Spawn attributes under which a child starts with default signal handling and nothing
// blocked, whatever the toolkit set up in this process.
struct CleanSignals {
  posix_spawnattr_t attr;
  CleanSignals() {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  CleanSignals(const CleanSignals&) = delete;
  CleanSignals& operator=(const CleanSignals&) = delete;
  ~CleanSignals() { posix_spawnattr_destroy(&attr); }
};

// File actions that leave the child only its standard streams: every descriptor from 3 up is
// closed in the child, whether or not it was opened close-on-exec (a library or another
// thread may have opened one without it).
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  void close_the_rest() { posix_spawn_file_actions_addclosefrom_np(&actions, 3); }
};

std::vector<std::string>& withheld() {
  static std::vector<std::string> names;
  return names;
}

// The environment a child starts with: this process's own, less the withheld variables, with
// the options' variables set or replaced. This process's own block, uncopied, when that is all.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const RunOptions& options) {
    if (options.env.empty() && withheld().empty()) return;
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      std::string_view key = entry.substr(0, entry.find('='));
      bool dropped = std::find(withheld().begin(), withheld().end(), key) != withheld().end();
      for (const auto& [k, v] : options.env) {
        if (k == key) dropped = true;
      }
      if (!dropped) storage_.emplace_back(entry);
    }
    for (const auto& [k, v] : options.env) storage_.push_back(k + "=" + v);
    for (auto& e : storage_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.empty() ? environ : pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

// Reaps the child. With a deadline, false when it passes first (the child is then still
// running). The wait sleeps on a pidfd until the exit, so a sample costs no polling wake-ups;
// where pidfds are unavailable it checks every 10 ms instead.
bool wait_for_exit(pid_t pid, int& status, bool limited, std::chrono::steady_clock::time_point deadline) {
  Fd exit_fd(limited ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1);
  while (true) {
    pid_t done = ::waitpid(pid, &status, limited ? WNOHANG : 0);
    if (done == pid) return true;
    if (done < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (exit_fd.fd >= 0) {
      struct pollfd exited = {exit_fd.fd, POLLIN, 0};
      // Rounded up, so the last wait does not end just short of the deadline and spin.
      int wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 60000));
      if (::poll(&exited, 1, wait_ms) < 0 && errno != EINTR) exit_fd.reset();
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

}  // namespace

Result<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const RunOptions& options) {
  auto start_failure = [&](int err) {
    return fail("Could not run " + program + ": " + system_error(err));
  };

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return start_failure(errno);
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return start_failure(errno);
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files.actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&files.actions, err_write.fd, 2);
  files.close_the_rest();

  CleanSignals attr;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  ChildEnvironment env(options);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &files.actions, &attr.attr, argv.data(), env.get());
  if (rc != 0) return start_failure(rc);
  out_write.reset();
  err_write.reset();

  std::string out_bytes, err_bytes;
  struct pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
  std::string* sinks[2] = {&out_bytes, &err_bytes};
  int open_streams = 2;
  bool timed_out = false;
  bool output_exceeded = false;
  auto deadline = options.timeout ? std::chrono::steady_clock::now() + *options.timeout
                                  : std::chrono::steady_clock::time_point::max();
  char buffer[65536];
  while (open_streams > 0) {
    int wait_ms = -1;
    if (options.timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        ::kill(pid, SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 60000));
    }
    int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        if (i == 0 && options.output_limit && out_bytes.size() > *options.output_limit) {
          // Keep no more than the limit: the rest is neither read nor stored.
          out_bytes.resize(*options.output_limit);
          output_exceeded = true;
          ::kill(pid, SIGKILL);
          open_streams = 0;
          break;
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }

  // The streams may close long before the child ends (it can hand them to /dev/null), so the
  // time limit also covers the wait for its exit.
  int status = 0;
  if (!wait_for_exit(pid, status, options.timeout && !timed_out, deadline)) {
    timed_out = true;
    ::kill(pid, SIGKILL);
    wait_for_exit(pid, status, false, deadline);
  }

  ProcessResult result;
  result.timed_out = timed_out;
  result.output_exceeded = output_exceeded;
  if (output_exceeded) result.output_limit = *options.output_limit;
  if (timed_out) result.limit = *options.timeout;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = utf8_lossy(out_bytes);
  result.err = utf8_lossy(err_bytes);
  return result;
}

Result<pid_t> spawn_unwaited(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  FileActions files;
  files.close_the_rest();
  CleanSignals attr;
  ChildEnvironment env({});
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &files.actions, &attr.attr, argv.data(), env.get());
  if (rc != 0) return fail(system_error(rc));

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

void withhold_from_children(std::string name) {
  if (std::find(withheld().begin(), withheld().end(), name) == withheld().end()) {
    withheld().push_back(std::move(name));
  }
}

namespace {

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

std::string failure_message(const std::string& program, const ProcessResult& result) {
  if (result.timed_out) {
    auto ms = result.limit.count();
    std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds")
                                      : std::to_string(ms) + " milliseconds";
    return program + " failed: it did not finish within " + span;
  }
  if (result.output_exceeded) return program + " failed: its output was larger than " + size_text(result.output_limit);
  return program + " failed: " + std::string(trim(result.err));
}

Result<std::string> command_output(const std::string& program, const std::vector<std::string>& args,
                                   const RunOptions& options) {
  auto result = run_process(program, args, options);
  if (!result) return fail(result.error());
  if (!result->success()) return fail(failure_message(program, *result));
  return std::move(result->out);
}

RunOptions probe_options() {
  RunOptions options;
  options.timeout = seams().probe_timeout;
  return options;
}

}  // namespace rig::host
