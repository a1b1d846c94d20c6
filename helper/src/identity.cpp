// The invoking user: looked up in the password database, taken on for file-system checks, and
// taken on for good by the children that talk to the user's X display.
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal.hpp"

namespace rig::helper {

std::optional<Failure> lookup_caller(uid_t uid, Caller& caller) {
  errno = 0;
  passwd* pw = ::getpwuid(uid);
  if (pw == nullptr) return Failure{kExitFailed, "The invoking user " + std::to_string(uid) + " is unknown."};
  caller.uid = uid;
  caller.gid = pw->pw_gid;
  caller.home = pw->pw_dir != nullptr ? pw->pw_dir : "";
  std::string name = pw->pw_name;
  std::vector<gid_t> groups(32);
  int count = static_cast<int>(groups.size());
  while (::getgrouplist(name.c_str(), caller.gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size()) || count > 65536) {
      return Failure{kExitFailed, "Could not read the groups of the invoking user."};
    }
    groups.resize(static_cast<std::size_t>(count));
  }
  groups.resize(static_cast<std::size_t>(count));
  caller.groups = std::move(groups);
  return std::nullopt;
}

std::optional<Failure> UserFsIdentity::take(const Caller& caller) {
  int saved = ::getgroups(0, nullptr);
  if (saved < 0) return Failure{kExitFailed, "Could not read the helper's own groups."};
  saved_.resize(static_cast<std::size_t>(saved));
  if (::getgroups(saved, saved_.data()) != saved) return Failure{kExitFailed, "Could not read the helper's own groups."};
  if (::setgroups(caller.groups.size(), caller.groups.data()) != 0) {
    return Failure{kExitFailed, "Could not take the invoking user's groups: " + std::string(std::strerror(errno))};
  }
  active_ = true;
  ::setfsgid(caller.gid);
  ::setfsuid(caller.uid);
  // setfsuid reports the current value, not an error: ask again to see that the change held.
  if (static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) != caller.uid ||
      static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) != caller.gid) {
    return Failure{kExitFailed, "Could not take the invoking user's identity."};
  }
  return std::nullopt;
}

UserFsIdentity::~UserFsIdentity() {
  if (!active_) return;
  ::setfsuid(::geteuid());
  ::setfsgid(::getegid());
  if (::setgroups(saved_.size(), saved_.data()) != 0) ::_exit(kExitFailed);
}

namespace {

[[noreturn]] void child_fails(const char* message) {
  static const char prefix[] = "ERROR: Could not run as the invoking user: ";
  ssize_t ignored = ::write(2, prefix, sizeof prefix - 1);
  ignored = ::write(2, message, std::strlen(message));
  ignored = ::write(2, "\n", 1);
  (void)ignored;
  ::_exit(126);
}

}  // namespace

void become_caller_or_exit(const Caller& caller, gid_t* scratch, std::size_t room) {
  if (caller.uid == 0) child_fails("the invoking user is root.");
  // Without root (the test build run by an ordinary user) the groups cannot change; the ids
  // below still must end up as the caller's, and are checked.
  const bool was_root = ::geteuid() == 0;
  if (was_root && ::setgroups(caller.groups.size(), caller.groups.data()) != 0) {
    child_fails("setgroups failed.");
  }
  if (::setresgid(caller.gid, caller.gid, caller.gid) != 0) child_fails("setresgid failed.");
  if (::setresuid(caller.uid, caller.uid, caller.uid) != 0) child_fails("setresuid failed.");
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ruid != caller.uid || euid != caller.uid || suid != caller.uid) {
    child_fails("the user ids did not change.");
  }
  if (::getresgid(&rgid, &egid, &sgid) != 0 || rgid != caller.gid || egid != caller.gid || sgid != caller.gid) {
    child_fails("the group ids did not change.");
  }
  // The change must be for good.
  if (::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0 || ::setreuid(-1, 0) == 0) {
    child_fails("root could be regained.");
  }
  if (!was_root) return;
  // Every group the process now has must be one of the caller's; more groups than the caller
  // has means one of the helper's was kept.
  int count = ::getgroups(0, nullptr);
  if (count < 0) child_fails("getgroups failed.");
  if (static_cast<std::size_t>(count) > room) child_fails("a group of the helper was kept.");
  if (count > 0 && ::getgroups(count, scratch) != count) child_fails("getgroups failed.");
  for (int i = 0; i < count; ++i) {
    bool theirs = false;
    for (gid_t g : caller.groups) theirs = theirs || g == scratch[i];
    if (!theirs) child_fails("a group of the helper was kept.");
  }
}

CallerFileResult open_as_caller(const char* path, uid_t owner, int& fd) {
  fd = -1;
  int path_fd = ::open(path, O_PATH | O_CLOEXEC);
  if (path_fd < 0) return {CallerFileError::kOpen, errno};
  struct stat st{};
  if (::fstat(path_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner) {
    ::close(path_fd);
    return {CallerFileError::kNotTheirs, 0};
  }
  // Reopening the inode through the descriptor means a file swapped in after the check is never
  // the one read. The name is built by hand: no formatting function is safe here.
  char via[32] = "/proc/self/fd/";
  char digits[12];
  int n = 0;
  for (unsigned value = static_cast<unsigned>(path_fd); n == 0 || value != 0; value /= 10) {
    digits[n++] = static_cast<char>('0' + value % 10);
  }
  std::size_t at = std::strlen(via);
  while (n > 0) via[at++] = digits[--n];
  via[at] = '\0';
  int opened = ::open(via, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  int open_errno = errno;
  ::close(path_fd);
  if (opened < 0) return {CallerFileError::kOpen, open_errno};
  struct stat again{};
  if (::fstat(opened, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
    ::close(opened);
    return {CallerFileError::kChanged, 0};
  }
  fd = opened;
  return {};
}

Failure caller_file_failure(const CallerFileResult& result, const std::string& what, const std::string& path) {
  switch (result.error) {
    case CallerFileError::kOpen:
      return {kExitFailed, "Could not open the " + what + " " + shown(path) + ": " + std::strerror(result.errno_value)};
    case CallerFileError::kNotTheirs:
      return {kExitFailed, "The " + what + " " + shown(path) + " is not a regular file owned by the invoking user."};
    case CallerFileError::kChanged:
    case CallerFileError::kNone:
      break;
  }
  return {kExitFailed, "The " + what + " " + shown(path) + " changed while it was checked."};
}

std::optional<Failure> check_file_as_caller(const Caller& caller, const std::string& what, const std::string& path) {
  std::vector<gid_t> scratch(caller.groups.size());
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return Failure{kExitFailed, "Could not check the " + what + ": " + std::string(std::strerror(errno))};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child reports on its standard error, which is the pipe; it opens the file and ends.
    if (::dup2(report[1], 2) < 0) ::_exit(127);
    become_caller_or_exit(caller, scratch.data(), scratch.size());
    int fd = -1;
    CallerFileResult result = open_as_caller(path.c_str(), caller.uid, fd);
    if (result.error != CallerFileError::kNone) {
      // Past fork in a process of one thread: composing the message here is safe.
      std::string line = "ERROR: " + caller_file_failure(result, what, path).reason + "\n";
      ssize_t ignored = ::write(2, line.data(), line.size());
      (void)ignored;
      ::_exit(1);
    }
    ::_exit(0);
  }
  int fork_errno = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return Failure{kExitFailed, "Could not check the " + what + ": " + std::string(std::strerror(fork_errno))};
  }
  std::string text;
  char buffer[512];
  while (true) {
    ssize_t n = ::read(report[0], buffer, sizeof buffer);
    if (n > 0 && text.size() < 4096) text.append(buffer, static_cast<std::size_t>(n));
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  std::string reason = one_line(text);
  if (reason.rfind("ERROR: ", 0) == 0) reason.erase(0, 7);
  if (reason.empty()) reason = "Could not check the " + what + " " + shown(path) + " as the invoking user.";
  return Failure{kExitFailed, reason};
}

std::optional<Failure> child_home(const Caller& caller, bool as_user, ChildHome& home) {
  if (clean_absolute_path(caller.home)) {
    UserFsIdentity identity;
    if (as_user) {
      if (auto failure = identity.take(caller)) return failure;
    }
    struct stat st{};
    if (::stat(caller.home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == caller.uid) {
      home = {caller.home, false};
      return std::nullopt;
    }
  }
  // No usable home (system accounts such as nobody have "/nonexistent"): an empty directory of
  // the caller's own, made only for this run.
  char path[] = "/tmp/quorvanel-rig-home.XXXXXX";
  if (::mkdtemp(path) == nullptr) {
    return Failure{kExitFailed, "Could not make a home directory for nvidia-settings: " +
                                    std::string(std::strerror(errno))};
  }
  if (::chown(path, caller.uid, caller.gid) != 0 && ::geteuid() == 0) {
    int e = errno;
    ::rmdir(path);
    return Failure{kExitFailed, "Could not make a home directory for nvidia-settings: " + std::string(std::strerror(e))};
  }
  home = {path, true};
  return std::nullopt;
}

void remove_private_home(const Caller& caller, const ChildHome& home) {
  if (!home.made_for_run) return;
  // What the tool left there is the caller's: it is removed by a child with the caller's
  // identity, so nothing the caller placed there (a link elsewhere) can turn root's hand.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && caller.uid != 0) {
      if (::setgroups(caller.groups.size(), caller.groups.data()) != 0 ||
          ::setresgid(caller.gid, caller.gid, caller.gid) != 0 ||
          ::setresuid(caller.uid, caller.uid, caller.uid) != 0) {
        ::_exit(1);
      }
    }
    auto remove = [](const char* path, const struct stat*, int, FTW*) { return ::remove(path) == 0 ? 0 : 0; };
    ::nftw(home.path.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    ::_exit(0);
  }
  if (pid > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace rig::helper
