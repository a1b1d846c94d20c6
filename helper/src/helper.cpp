/*
 * Carries out one privileged GPU operation named on the command line and reports any failure as a
 * single "ERROR:" line with an exit status. run() checks the effective user, takes the caller's id
 * from SUDO_UID and hands the arguments to dispatch(). dispatch() looks the operation up in
 * kOperations, checks its argument count and every number against fixed bounds, and then runs
 * nvidia-smi directly or, for the fan and offset work, first validates the X display, authority
 * file and home directory and runs nvidia-settings. Each tool is located only in the configured
 * directories and must pass the ownership checks, then runs with a fixed environment, a timeout
 * and capped output. Failures travel back up as a Failure value.
 */
#include "helper.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace rig::helper {
namespace {

// Fixed bounds of the settings, inclusive.
constexpr long long kFanMin = 30, kFanMax = 100;
// Core and memory offsets are signed MHz and go through parse_signed; the fan and clock-lock
// bounds go through parse_unsigned, so those texts can never carry a sign.
constexpr long long kCoreMin = -1000, kCoreMax = 1000;
constexpr long long kMemoryMin = -2000, kMemoryMax = 6000;
constexpr long long kLockMin = 210, kLockMax = 4500;
// No GPU takes a power limit anywhere near this; it only keeps the text short.
constexpr long long kPowerCeiling = 100000;

// How long one tool may take before it is stopped.
constexpr int kToolTimeoutMs = 120 * 1000;
// Output kept from one tool stream; the rest is read and dropped.
constexpr std::size_t kOutputCap = 64 * 1024;

// The environment nvidia-smi gets; nvidia-settings gets only DISPLAY, XAUTHORITY and HOME.
constexpr const char* kSmiEnv[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
// The descriptor the validated authority file is handed to nvidia-settings on.
constexpr int kAuthorityFd = 3;

// A failure on its way to the "ERROR:" line.
struct Failure {
  // kExitUsage when the request itself is wrong (an unknown operation, a wrong argument count, a
  // number out of range), kExitFailed when the machine or a tool fails; run() returns it as the
  // process's exit status.
  int status;
  // Free text that one_line folds onto a single line before it is printed after "ERROR: ".
  std::string reason;
};

// Text of outside origin made safe for one line of a message: printable ASCII only, short.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 80)) {
    // Anything outside 0x20..0x7e, each byte of a multibyte UTF-8 character included, becomes '?',
    // so "ab\ncd" shows as "ab?cd".
    out += (c >= 0x20 && c <= 0x7e) ? c : '?';
  }
  // Only the first 80 characters are kept: a 200-character path shows as its first 80 characters
  // followed by "...".
  if (text.size() > 80) out += "...";
  return out;
}

// A tool's message folded onto one line: line breaks and other control characters become
// single spaces, surrounding blanks trimmed.
std::string one_line(std::string_view text) {
  std::string out;
  bool space = false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      // A run of spaces or control characters only marks a pending space, which is written just
      // before the next visible character, so leading and trailing runs vanish: "\n a\r\n b \n"
      // becomes "a b".
      space = !out.empty();
      continue;
    }
    if (c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(c);
  }
  return out;
}

// Returns a view into `text`, so it must not outlive the string it came from; text made only of
// blanks gives an empty view.
std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Whole watts, exact halves to the even neighbour (the default rounding mode).
long long whole_watts(double watts) { return static_cast<long long>(std::nearbyint(watts)); }

// A decimal number as nvidia-smi prints it ("263.00"); nothing for "[N/A]" and the like.
std::optional<double> tool_float(std::string_view text) {
  std::string piece(trim(text));
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    // Only digits, '.', '-' and '+' pass, so "[N/A]", "263.00 W" and the letter spellings strtod
    // would also take (such as "inf", "nan" or hex) are refused before strtod runs.
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(piece.c_str(), &end);
  // strtod must use every character: "1.2.3" stops at the second '.' and is refused, and a value
  // out of range sets errno and is refused as well.
  if (errno != 0 || end != piece.c_str() + piece.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// ---- running a tool -------------------------------------------------------------------------

struct ToolRun {
  // True only when the child ended through exit, and then exit_code holds its status; when a
  // signal ended it, signal holds that signal and exited stays false.
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  // Set when the deadline passes or poll fails for a reason other than EINTR; the child has then
  // been sent SIGKILL.
  bool timed_out = false;
  // Each stream keeps at most kOutputCap bytes; anything beyond is read and dropped.
  std::string out;
  std::string err;
};

// A monotonic clock, so a change of the wall-clock time cannot move the tool's deadline.
long long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Starts `path` with exactly `args` and `env`, standard input from /dev/null, both output
// streams captured, and `keep_fd` (when not -1) as descriptor 3; every other descriptor is
// closed in the child. Waits for it, stopping it after kToolTimeoutMs.
std::optional<Failure> run_tool(const std::string& path, const std::string& name,
                                const std::vector<std::string>& args,
                                const std::vector<std::string>& env, int keep_fd, ToolRun& result) {
  // argv[0] is the short name while execve runs `path`; every argument is its own string, with no
  // shell in between.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child's environment is exactly `env`; nothing of the helper's own environment is passed
  // on.
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Every descriptor opened here is close-on-exec; the child's dup2 copies onto 0, 1 and 2 come
  // without that flag, so only those (and descriptor 3 when kept) reach the tool.
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out_pipe[2], err_pipe[2];
  if (devnull < 0) return Failure{kExitFailed, "Could not open /dev/null: " + std::string(std::strerror(errno))};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(devnull);
    return Failure{kExitFailed, "Could not run " + name + ": " + std::strerror(e)};
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(devnull);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return Failure{kExitFailed, "Could not run " + name + ": " + std::strerror(e)};
  }

  // Everything the child needs (argv, envp, descriptors) is prepared before the fork, so the child
  // only makes system calls.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    if (::dup2(devnull, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) ::_exit(127);
    // Descriptors 0 to 2 are already set; closing starts at 3, or at 4 when descriptor 3 carries
    // keep_fd.
    int first_closed = 3;
    if (keep_fd >= 0) {
      // dup2 onto the same number leaves the close-on-exec flag in place, so when keep_fd already
      // is 3 the flag is cleared with fcntl instead.
      if (keep_fd == kAuthorityFd) {
        if (::fcntl(kAuthorityFd, F_SETFD, 0) != 0) ::_exit(127);
      } else if (::dup2(keep_fd, kAuthorityFd) < 0) {
        ::_exit(127);
      }
      first_closed = kAuthorityFd + 1;
    }
    ::close_range(static_cast<unsigned>(first_closed), ~0U, 0);
    // The child inherits the helper's signal mask, and an ignored SIGPIPE would survive execve, so
    // both are reset to the defaults before the tool starts.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // errno is saved before the close calls below can overwrite it.
  int fork_errno = errno;
  ::close(devnull);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return Failure{kExitFailed, "Could not run " + name + ": " + std::strerror(fork_errno)};
  }

  // Both pipes are read in one loop so a tool that fills one stream while the other is unread
  // cannot stall.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  // sinks[i] collects what arrives on fds[i]: index 0 standard output, index 1 standard error.
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  // One deadline for the whole run; the wait left is recomputed each round, so many short wakeups
  // cannot stretch it beyond kToolTimeoutMs.
  long long deadline = now_ms() + kToolTimeoutMs;
  char buffer[4096];
  while (open_streams > 0) {
    // left is at most 120000 ms here, which fits the int that poll takes.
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
      // A finished stream has fd -1; poll reports nothing for a negative descriptor and it is
      // skipped here as well.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // A hang-up also sets revents; the read then returns 0 and the stream is closed.
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // room is what still fits under the cap: with 65,000 bytes kept and 4,096 just read, only
        // 536 are appended, yet the pipe is still drained so the child never blocks on it.
        std::size_t room = kOutputCap - std::min(kOutputCap, sinks[i]->size());
        sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // Marks the stream as finished for both poll and this loop.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  // SIGKILL cannot be caught, so the waitpid below does not hang on a stuck tool.
  if (result.timed_out) ::kill(pid, SIGKILL);
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  // The child is always reaped, retrying when a signal interrupts the wait.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Failure{kExitFailed, "Could not wait for " + name + ": " + std::strerror(errno)};
  }
  // Fills exited/exit_code or signal for tool_failure to judge.
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  // 127 is what the child's _exit uses when dup2, fcntl or execve fails; with no output at all it
  // counts as a failed start, while a tool that exits 127 after printing is judged by
  // tool_failure.
  if (result.exited && result.exit_code == 127 && result.out.empty() && result.err.empty()) {
    return Failure{kExitFailed, "Could not run " + name + " (" + path + ")."};
  }
  return std::nullopt;
}

// Success is exit status 0 with no "ERROR:" on either stream (nvidia-settings reports some
// failures that way and still exits with 0).
std::optional<Failure> tool_failure(const std::string& name, const ToolRun& run) {
  // A timeout is reported first, since the child's status then only reflects the SIGKILL.
  if (run.timed_out) {
    return Failure{kExitFailed, name + " did not finish within " + std::to_string(kToolTimeoutMs / 1000) +
                                    " seconds and was stopped."};
  }
  // The text "ERROR:" on either stream makes the run a failure even with exit status 0.
  bool ok = run.exited && run.exit_code == 0 && run.out.find("ERROR:") == std::string::npos &&
            run.err.find("ERROR:") == std::string::npos;
  if (ok) return std::nullopt;
  // The message comes from standard error, else standard output, else the status: a tool killed by
  // signal 11 with no output gives "stopped by signal 11".
  std::string detail = one_line(run.err);
  if (detail.empty()) detail = one_line(run.out);
  if (detail.empty()) {
    detail = run.exited ? "exit status " + std::to_string(run.exit_code)
                        : "stopped by signal " + std::to_string(run.signal);
  }
  return Failure{kExitFailed, name + " failed: " + detail};
}

// ---- finding a tool -------------------------------------------------------------------------

bool trusted(const struct stat& st, uid_t owner) {
  // The owner must match and neither group nor others may write; the owner's own write bit is
  // allowed.
  return st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The tool's resolved absolute path, found only in the configured directories. The file and the
// directory it really lives in must belong to the trusted owner and be writable by no one else.
std::optional<Failure> find_tool(const std::string& name, const Config& config, std::string& found) {
  // Directories are tried in order and the first existing candidate decides: if it fails the
  // ownership checks the search ends in a failure rather than moving on to the next directory.
  for (const auto& dir : config.tool_dirs) {
    std::string candidate = dir + "/" + name;
    struct stat st{};
    // stat follows symbolic links, so a dangling link is skipped like a missing file.
    if (::stat(candidate.c_str(), &st) != 0) continue;
    // realpath resolves every link, so the checks apply to the real file and the real directory
    // holding it, and this resolved path is the one run.
    char* real = ::realpath(candidate.c_str(), nullptr);
    if (real == nullptr) continue;
    std::string resolved(real);
    std::free(real);
    // "/usr/bin/nvidia-smi" gives "/usr/bin"; a file right under the root gives an empty text,
    // which becomes "/".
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
  // Lists every directory searched, such as "/usr/bin, /bin, /usr/sbin, /sbin" for the installed
  // configuration.
  return Failure{kExitFailed, name + " was not found in " + dirs + "."};
}

// ---- the X11 environment --------------------------------------------------------------------

struct XEnvironment {
  std::string display;
  std::string home;
  int authority_fd = -1;  // the validated authority file, open for reading
};

// While alive, file-system access checks are made as the invoking user (user id, primary and
// supplementary groups) instead of root; the root identity comes back on destruction.
class UserFsIdentity {
 public:
  // Looks up the user's name and primary group, reads the full group list, saves the helper's own
  // supplementary groups for the destructor, installs the user's groups and then sets the
  // file-system user and group ids; the effective ids stay as they were.
  std::optional<Failure> take(uid_t user) {
    errno = 0;
    passwd* pw = ::getpwuid(user);
    if (pw == nullptr) return Failure{kExitFailed, "The invoking user " + std::to_string(user) + " is unknown."};
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    // getgrouplist returns -1 when the array is too small and stores the needed size in count; the
    // vector grows to it and the call repeats, giving up if count did not grow or passes 65536.
    while (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
      if (count <= static_cast<int>(groups.size()) || count > 65536) {
        return Failure{kExitFailed, "Could not read the groups of the invoking user."};
      }
      groups.resize(static_cast<std::size_t>(count));
    }
    // On success count is the number of groups stored, so the vector is cut down to it.
    groups.resize(static_cast<std::size_t>(count));
    // Called with size 0, getgroups only reports how many groups there are.
    int saved = ::getgroups(0, nullptr);
    if (saved < 0) return Failure{kExitFailed, "Could not read the helper's own groups."};
    saved_.resize(static_cast<std::size_t>(saved));
    if (::getgroups(saved, saved_.data()) != saved) return Failure{kExitFailed, "Could not read the helper's own groups."};
    if (::setgroups(groups.size(), groups.data()) != 0) {
      return Failure{kExitFailed, "Could not take the invoking user's groups: " + std::string(std::strerror(errno))};
    }
    // Set once the groups have changed, so the destructor restores them even when the checks below
    // fail.
    active_ = true;
    ::setfsgid(pw->pw_gid);
    ::setfsuid(user);
    // setfsuid reports the current value, not an error: ask again to see that the change held.
    if (static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) != user ||
        static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) != pw->pw_gid) {
      return Failure{kExitFailed, "Could not take the invoking user's identity."};
    }
    return std::nullopt;
  }
  // Restores the file-system ids to the effective ones and then the saved groups; if the groups
  // cannot be restored the process exits at once instead of continuing with the user's groups.
  ~UserFsIdentity() {
    if (!active_) return;
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
    if (::setgroups(saved_.size(), saved_.data()) != 0) ::_exit(kExitFailed);
  }

 private:
  // True only after setgroups succeeded in take(); without it the destructor does nothing.
  bool active_ = false;
  // The helper's own supplementary groups from before take(), restored on destruction.
  std::vector<gid_t> saved_;
};

// On success x.authority_fd is an open descriptor owned by the caller, who must close it; on
// failure nothing stays open. With as_user every open and stat here runs under the user's
// file-system identity, which ends on return.
std::optional<Failure> check_x_environment(const std::string& display, const std::string& authority,
                                           const std::string& home, uid_t user, bool as_user,
                                           XEnvironment& x) {
  // The three texts are checked as text first, before any file is touched.
  if (!valid_display(display)) return Failure{kExitUsage, "Invalid display name: " + shown(display)};
  if (!clean_absolute_path(authority)) {
    return Failure{kExitUsage, "The X authority file must be an absolute path without \".\" or \"..\" parts: " +
                                   shown(authority)};
  }
  if (!clean_absolute_path(home)) {
    return Failure{kExitUsage,
                   "The home directory must be an absolute path without \".\" or \"..\" parts: " + shown(home)};
  }

  // Kept alive for the whole function, so a path the user could not reach fails here just as it
  // would for the user.
  UserFsIdentity identity;
  if (as_user) {
    if (auto failure = identity.take(user)) return failure;
  }

  // Look at the file through an O_PATH descriptor first: opening it for reading could have side
  // effects if it were a device. Once it is known to be the user's regular file, reopen that
  // very inode for reading, so a file swapped in after the check is never the one used.
  int path_fd = ::open(authority.c_str(), O_PATH | O_CLOEXEC);
  if (path_fd < 0) {
    return Failure{kExitFailed, "Could not open the X authority file " + shown(authority) + ": " +
                                    std::strerror(errno)};
  }
  struct stat st{};
  // The owner is compared with the invoking user, not with root.
  if (::fstat(path_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user) {
    ::close(path_fd);
    return Failure{kExitFailed, "The X authority file " + shown(authority) +
                                    " is not a regular file owned by the invoking user."};
  }
  std::string via = "/proc/self/fd/" + std::to_string(path_fd);
  int fd = ::open(via.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // errno is saved before close can change it.
  int open_errno = errno;
  ::close(path_fd);
  struct stat again{};
  if (fd < 0) {
    return Failure{kExitFailed, "Could not open the X authority file " + shown(authority) + ": " +
                                    std::strerror(open_errno)};
  }
  // Device and inode must equal those of the first fstat, proving the reopened file is the one
  // that was checked.
  if (::fstat(fd, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
    ::close(fd);
    return Failure{kExitFailed, "The X authority file " + shown(authority) + " changed while it was checked."};
  }
  struct stat home_st{};
  // The home directory is checked through its path with stat, following links, and no descriptor
  // to it is kept.
  if (::stat(home.c_str(), &home_st) != 0 || !S_ISDIR(home_st.st_mode) || home_st.st_uid != user) {
    ::close(fd);
    return Failure{kExitFailed, "The home directory " + shown(home) +
                                    " is not an existing directory owned by the invoking user."};
  }
  // x takes the descriptor only after every check has passed.
  x.display = display;
  x.home = home;
  x.authority_fd = fd;
  return std::nullopt;
}

// ---- operations -----------------------------------------------------------------------------

struct Context {
  // A reference: the Context must not outlive the Config it was built from.
  const Config& config;
  // The id from SUDO_UID, or the real user id when it is absent.
  uid_t user;
};

// Finds nvidia-smi, runs it with kSmiEnv only and turns a non-zero status or an "ERROR:" line into
// a Failure; run keeps the output for callers that parse it.
std::optional<Failure> run_smi(const Context& ctx, const std::vector<std::string>& args, ToolRun& run) {
  std::string path;
  if (auto failure = find_tool("nvidia-smi", ctx.config, path)) return failure;
  std::vector<std::string> env(std::begin(kSmiEnv), std::end(kSmiEnv));
  if (auto failure = run_tool(path, "nvidia-smi", args, env, -1, run)) return failure;
  return tool_failure("nvidia-smi", run);
}

// For commands whose output is not needed.
std::optional<Failure> smi(const Context& ctx, const std::vector<std::string>& args) {
  ToolRun run;
  return run_smi(ctx, args, run);
}

// Reads `fields` of GPU 0; one optional number per field.
std::optional<Failure> query_floats(const Context& ctx, const std::string& fields, std::size_t count,
                                    std::vector<std::optional<double>>& values) {
  ToolRun run;
  // "-i 0" selects GPU 0, and the format yields a bare line such as "100.00, 450.00".
  if (auto failure = run_smi(ctx, {"-i", "0", "--query-gpu=" + fields, "--format=csv,noheader,nounits"}, run)) {
    return failure;
  }
  std::string_view text = run.out;
  std::string_view line;
  // Only the first non-blank line is read; any further lines are ignored.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view candidate = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!trim(candidate).empty()) {
      line = candidate;
      break;
    }
  }
  if (trim(line).empty()) return Failure{kExitFailed, "nvidia-smi did not return a GPU."};
  values.clear();
  // Splits at commas until count values exist: "[N/A], 450.00" with count 2 gives {nothing, 450},
  // while a lone "100.00" gives one value and fails below; fields beyond count are ignored.
  while (values.size() < count) {
    auto comma = line.find(',');
    values.push_back(tool_float(line.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    line = line.substr(comma + 1);
  }
  if (values.size() < count) return Failure{kExitFailed, "Unexpected nvidia-smi output: " + one_line(run.out)};
  return std::nullopt;
}

// Each assignment goes to nvidia-settings as its own "-a" argument, all in a single run.
std::optional<Failure> settings(const Context& ctx, const XEnvironment& x, const std::vector<std::string>& assignments) {
  std::string path;
  if (auto failure = find_tool("nvidia-settings", ctx.config, path)) return failure;
  std::vector<std::string> args;
  for (const auto& a : assignments) {
    args.push_back("-a");
    args.push_back(a);
  }
  // XAUTHORITY names descriptor 3 of the tool's own process, where run_tool places the checked
  // authority file, so the tool reads that inode and not whatever the path names now.
  std::vector<std::string> env = {"DISPLAY=" + x.display,
                                  "XAUTHORITY=/proc/self/fd/" + std::to_string(kAuthorityFd),
                                  "HOME=" + x.home};
  ToolRun run;
  if (auto failure = run_tool(path, "nvidia-settings", args, env, x.authority_fd, run)) return failure;
  return tool_failure("nvidia-settings", run);
}

// plural(1, "argument") gives "1 argument", plural(0, "argument") gives "0 arguments".
std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// count is the number of arguments after the operation's name; usage is printed when the count
// differs.
struct Operation {
  const char* name;
  std::size_t count;
  const char* usage;
};

constexpr Operation kOperations[] = {
    {"power", 1, "power WATTS"},
    {"persistence", 1, "persistence 1|0"},
    {"fan", 4, "fan PERCENT DISPLAY AUTHORITY_FILE HOME"},
    {"fan-auto", 3, "fan-auto DISPLAY AUTHORITY_FILE HOME"},
    {"offsets", 5, "offsets CORE_MHZ MEMORY_MHZ DISPLAY AUTHORITY_FILE HOME"},
    {"clock-lock", 2, "clock-lock MIN_MHZ MAX_MHZ"},
    {"clock-unlock", 0, "clock-unlock"},
    {"reset", 3, "reset DISPLAY AUTHORITY_FILE HOME"},
};

// Matches the operation, checks its arguments, and for the nvidia-settings operations validates
// the X environment before running anything; every outcome comes back as an optional Failure.
std::optional<Failure> dispatch(const std::vector<std::string>& args, const Context& ctx) {
  if (args.empty()) {
    return Failure{kExitUsage, "No operation given. Operations: power, persistence, fan, fan-auto, offsets, "
                               "clock-lock, clock-unlock, reset."};
  }
  const std::string& op = args[0];
  const Operation* found = nullptr;
  // The names differ, so at most one entry matches.
  for (const auto& candidate : kOperations) {
    if (op == candidate.name) found = &candidate;
  }
  if (found == nullptr) return Failure{kExitUsage, "Unknown operation: " + shown(op)};
  std::vector<std::string> a(args.begin() + 1, args.end());
  // The count must match exactly: "fan 50 :0 /a" gives "fan takes 4 arguments, got 3." followed by
  // the usage.
  if (a.size() != found->count) {
    return Failure{kExitUsage, op + " takes " + plural(found->count, "argument") + ", got " +
                                   std::to_string(a.size()) + ". Usage: " + found->usage};
  }

  // Every number is checked before anything on the machine is looked at.
  long long n1 = 0, n2 = 0;
  // Two checks: first 1..kPowerCeiling as text, then the GPU's own limits; with limits 100.00 and
  // 450.00, "500" is refused with "between 100 W and 450 W".
  if (op == "power") {
    if (!parse_unsigned(a[0], 1, kPowerCeiling, n1)) {
      return Failure{kExitUsage, "The power limit must be a whole number of watts: " + shown(a[0])};
    }
    std::vector<std::optional<double>> limits;
    if (auto failure = query_floats(ctx, "power.min_limit,power.max_limit", 2, limits)) return failure;
    if (!limits[0]) return Failure{kExitFailed, "This GPU does not expose a minimum power limit."};
    if (!limits[1]) return Failure{kExitFailed, "This GPU does not expose a maximum power limit."};
    // n1 is at most 100000, so the double holds it exactly.
    double watts = static_cast<double>(n1);
    if (watts < *limits[0] || watts > *limits[1]) {
      return Failure{kExitUsage, "Power limit must be between " + std::to_string(whole_watts(*limits[0])) +
                                     " W and " + std::to_string(whole_watts(*limits[1])) + " W."};
    }
    return smi(ctx, {"-i", "0", "-pl", std::to_string(n1)});
  }
  if (op == "persistence") {
    // Exactly "1" or "0"; "01" or " 1" are refused.
    if (a[0] != "1" && a[0] != "0") {
      return Failure{kExitUsage, "Persistence mode must be 1 or 0: " + shown(a[0])};
    }
    return smi(ctx, {"-i", "0", "-pm", a[0]});
  }
  if (op == "clock-lock") {
    // Parsed without bounds first so one message covers every case: min at least 210, max at most
    // 4500 and min not above max, so "300 2000" passes and "2000 300" fails.
    bool numbers = parse_unsigned(a[0], 0, LLONG_MAX, n1) && parse_unsigned(a[1], 0, LLONG_MAX, n2);
    if (!numbers || n1 < kLockMin || n2 > kLockMax || n2 < n1) {
      return Failure{kExitUsage, "Clock lock must be between " + std::to_string(kLockMin) + " and " +
                                     std::to_string(kLockMax) +
                                     " MHz, with the minimum at or below the maximum."};
    }
    return smi(ctx, {"-i", "0", "-lgc", std::to_string(n1) + "," + std::to_string(n2)});
  }
  // Takes no argument and needs no X environment.
  if (op == "clock-unlock") return smi(ctx, {"-i", "0", "-rgc"});

  // The operations that go through nvidia-settings and its X11 environment.
  std::size_t x_at = 0;
  // fan-auto and reset carry no number, so x_at stays 0 and their three arguments are the display,
  // authority file and home.
  if (op == "fan") {
    if (!parse_unsigned(a[0], kFanMin, kFanMax, n1)) {
      return Failure{kExitUsage, "Fan target must be between " + std::to_string(kFanMin) + "% and " +
                                     std::to_string(kFanMax) + "%."};
    }
    // x_at is where DISPLAY sits in `a`: after PERCENT for fan, after both offsets for offsets.
    x_at = 1;
  } else if (op == "offsets") {
    // A leading '-' is allowed: "-500" passes, while "-0" and "+5" are refused.
    if (!parse_signed(a[0], kCoreMin, kCoreMax, n1)) {
      return Failure{kExitUsage, "Core offset must be between " + std::to_string(kCoreMin) + " and " +
                                     std::to_string(kCoreMax) + " MHz."};
    }
    if (!parse_signed(a[1], kMemoryMin, kMemoryMax, n2)) {
      return Failure{kExitUsage, "Memory offset must be between " + std::to_string(kMemoryMin) + " and " +
                                     std::to_string(kMemoryMax) + " MHz."};
    }
    x_at = 2;
  }
  XEnvironment x;
  // paths_as_user decides whether the file checks run under the invoking user's file-system
  // identity.
  if (auto failure = check_x_environment(a[x_at], a[x_at + 1], a[x_at + 2], ctx.user, ctx.config.paths_as_user, x)) {
    return failure;
  }

  // The outcome is collected rather than returned so the authority descriptor is closed below on
  // every path.
  std::optional<Failure> outcome;
  if (op == "fan") {
    // Both assignments go in this order in one nvidia-settings run; only fan 0 gets the target
    // speed.
    outcome = settings(ctx, x, {"[gpu:0]/GPUFanControlState=1", "[fan:0]/GPUTargetFanSpeed=" + std::to_string(n1)});
  } else if (op == "fan-auto") {
    outcome = settings(ctx, x, {"[gpu:0]/GPUFanControlState=0"});
  } else if (op == "offsets") {
    outcome = settings(ctx, x,
                       {"[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=" + std::to_string(n1),
                        "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=" + std::to_string(n2)});
  } else {  // reset: the default power limit when the GPU reports one, then offsets and fan
    std::vector<std::optional<double>> defaults;
    outcome = query_floats(ctx, "power.default_limit", 1, defaults);
    // A failed query leaves its Failure in outcome and stops the reset; a default shown as "[N/A]"
    // only skips the power step, and 320.50 W is set as 320 because the half rounds to even.
    if (!outcome && defaults[0]) {
      outcome = smi(ctx, {"-i", "0", "-pl", std::to_string(whole_watts(*defaults[0]))});
    }
    // The offsets and the fan return to automatic only when every earlier step succeeded.
    if (!outcome) {
      outcome = settings(ctx, x,
                         {"[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=0",
                          "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=0",
                          "[gpu:0]/GPUFanControlState=0"});
    }
  }
  ::close(x.authority_fd);
  return outcome;
}

}  // namespace

// Strict decimal: no sign, blanks or leading zeros ("0" passes, "007" fails); at most 18 digits
// keeps the value below LLONG_MAX, so the sum cannot overflow.
bool parse_unsigned(const std::string& text, long long lo, long long hi, long long& out) {
  if (text.empty() || text.size() > 18) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Bounds are checked after the whole text is read; out is written only on success.
  if (value < lo || value > hi) return false;
  out = value;
  return true;
}

// Only a leading '-' is taken as a sign; "+5" fails the digit check, and a lone "-" leaves empty
// text, which is refused.
bool parse_signed(const std::string& text, long long lo, long long hi, long long& out) {
  bool negative = !text.empty() && text[0] == '-';
  long long magnitude = 0;
  if (!parse_unsigned(negative ? text.substr(1) : text, 0, LLONG_MAX, magnitude)) return false;
  if (negative && magnitude == 0) return false;  // "-0" is not how a number is written
  long long value = negative ? -magnitude : magnitude;
  if (value < lo || value > hi) return false;
  out = value;
  return true;
}

// Accepts "[host]:N[.S]", split at the last ':': the host, when present, starts with a letter or
// digit and holds only those, '.' and '-'; N has up to 5 digits, S up to 3. ":0", ":1.0" and
// "ab:1.2" pass, "::0" fails.
bool valid_display(const std::string& text) {
  auto colon = text.rfind(':');
  // The whole name is capped at 255 characters.
  if (colon == std::string::npos || text.size() > 255) return false;
  std::string_view host(text.data(), colon);
  std::string_view rest(text.data() + colon + 1, text.size() - colon - 1);
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!host.empty()) {
    if (!alnum(host[0])) return false;
    for (char c : host) {
      if (!alnum(c) && c != '.' && c != '-') return false;
    }
  }
  auto digits = [](std::string_view s, std::size_t max) {
    if (s.empty() || s.size() > max) return false;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  // Without a dot the whole rest is the display number; a second dot makes the screen part fail
  // the digit check.
  auto dot = rest.find('.');
  if (dot == std::string_view::npos) return digits(rest, 5);
  return digits(rest.substr(0, dot), 5) && digits(rest.substr(dot + 1), 3);
}

// Absolute, at least two characters, shorter than PATH_MAX, free of control characters, and every
// part non-empty and neither "." nor "..": "/", "//x", "/a/" and "/a/../b" fail,
// "/home/u/.Xauthority" passes.
bool clean_absolute_path(const std::string& text) {
  if (text.size() < 2 || text[0] != '/' || text.size() >= PATH_MAX) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  std::string_view rest(text);
  rest.remove_prefix(1);
  // Walks the parts between slashes; the last part ends the loop.
  while (true) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// Tools come from the four system directories and must belong to uid 0, the helper must run with
// effective uid 0, and file checks run as the invoking user.
Config installed_config() {
  Config config;
  config.tool_dirs = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
  config.required_euid = 0;
  config.tool_owner = 0;
  config.paths_as_user = true;
  return config;
}

int run(const std::vector<std::string>& args, const char* sudo_uid, const Config& config) {
  // Writes the whole "ERROR:" line with a single write to descriptor 2 and returns the failure's
  // status.
  auto report = [](const Failure& failure) {
    std::string line = "ERROR: " + one_line(failure.reason) + "\n";
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
    return failure.status;
  };
  // Nothing else runs unless the effective user is the configured one.
  if (::geteuid() != config.required_euid) {
    return report({kExitFailed, "The Quorvanel Ziv control helper must run as root, through sudo."});
  }
  // sudo sets SUDO_UID to the caller's real user id and no caller can override it; a direct run
  // by root has no SUDO_UID and acts for root.
  uid_t user = ::getuid();
  if (sudo_uid != nullptr) {
    long long value = 0;
    // Strict decimal up to UINT_MAX - 1, which leaves out (uid_t)-1, the value setfsuid and
    // similar calls treat as "no change".
    if (!parse_unsigned(sudo_uid, 0, static_cast<long long>(UINT_MAX) - 1, value)) {
      return report({kExitFailed, "SUDO_UID is not a user id."});
    }
    user = static_cast<uid_t>(value);
  }
  Context ctx{config, user};
  // Every Failure from dispatch becomes the exit status through report; success alone returns
  // kExitOk.
  if (auto failure = dispatch(args, ctx)) return report(*failure);
  return kExitOk;
}

}  // namespace rig::helper
