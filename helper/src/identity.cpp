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

void become_caller_or_exit(const Caller& caller) {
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
  gid_t groups[256];
  int count = ::getgroups(256, groups);
  if (count < 0) child_fails("getgroups failed.");
  for (int i = 0; i < count; ++i) {
    bool theirs = false;
    for (gid_t g : caller.groups) theirs = theirs || g == groups[i];
    if (!theirs) child_fails("a group of the helper was kept.");
  }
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
