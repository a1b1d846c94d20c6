#pragma once
// Pieces the helper's sources share: failures, text checks, the invoking user's identity, and
// running a tool.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper.hpp"

namespace rig::helper {

// Fixed bounds of the settings, inclusive.
inline constexpr long long kFanMin = 30, kFanMax = 100;
inline constexpr long long kCoreMin = -1000, kCoreMax = 1000;
inline constexpr long long kMemoryMin = -2000, kMemoryMax = 6000;
inline constexpr long long kLockMin = 210, kLockMax = 4500;
// No GPU takes a power limit anywhere near this; it only keeps the text short.
inline constexpr long long kPowerCeiling = 100000;

// A failure on its way to the "ERROR:" line.
struct Failure {
  int status;
  std::string reason;
};

// ---- text (checks.cpp) ----------------------------------------------------------------------

// Text of outside origin made safe for one line of a message: printable ASCII only, short.
std::string shown(std::string_view text);
// A tool's message folded onto one line: control characters and blank runs become one space.
std::string one_line(std::string_view text);
std::string_view trim(std::string_view text);
// A decimal number as nvidia-smi prints it ("263.00"); nothing for "[N/A]" and the like.
std::optional<double> tool_float(std::string_view text);

// ---- who asked (identity.cpp) ---------------------------------------------------------------

// The user who ran the helper through sudo, as the password database describes them.
struct Caller {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, primary included
  std::string home;           // the home directory named in the password database
};

// Looks the user up by id: name, primary group, every group they belong to, home.
std::optional<Failure> lookup_caller(uid_t uid, Caller& caller);

// While alive, file-system access checks are made as the caller (user id, primary and
// supplementary groups) instead of root; the root identity comes back on destruction.
class UserFsIdentity {
 public:
  UserFsIdentity() = default;
  UserFsIdentity(const UserFsIdentity&) = delete;
  UserFsIdentity& operator=(const UserFsIdentity&) = delete;
  std::optional<Failure> take(const Caller& caller);
  ~UserFsIdentity();

 private:
  bool active_ = false;
  std::vector<gid_t> saved_;
};

// In a child between fork and execve: becomes the caller for good (groups, then group ids,
// then user ids) and checks that root cannot be regained. `scratch` is room, made before the
// fork, for reading the groups back: at least as many entries as the caller has groups. Only
// async-signal-safe calls; on any failure it writes one "ERROR:" line to standard error and
// ends the child.
void become_caller_or_exit(const Caller& caller, gid_t* scratch, std::size_t room);

// A file the caller names (the X authority file), opened only by a process that has become the
// caller for good, so that root's powers never take part in the open. It must be a regular file
// the caller owns; it is looked at through an O_PATH descriptor first (opening a device could
// have side effects) and that very inode is then opened for reading.
enum class CallerFileError { kNone, kOpen, kNotTheirs, kChanged };
struct CallerFileResult {
  CallerFileError error = CallerFileError::kNone;
  int errno_value = 0;
};
// In the child, after become_caller_or_exit: the open descriptor in `fd` (close-on-exec), or why
// not. Only async-signal-safe calls.
CallerFileResult open_as_caller(const char* path, uid_t owner, int& fd);
// The message for a refused file; `what` names it ("X authority file").
Failure caller_file_failure(const CallerFileResult& result, const std::string& what, const std::string& path);
// The same checks, made up front by a child that becomes the caller and opens nothing else.
std::optional<Failure> check_file_as_caller(const Caller& caller, const std::string& what, const std::string& path);

// The HOME a tool run as the caller gets: the caller's home from the password database when it
// is a directory of theirs, otherwise an empty directory made for this run and removed by
// `remove_private_home` afterwards.
struct ChildHome {
  std::string path;
  bool made_for_run = false;
};
std::optional<Failure> child_home(const Caller& caller, bool as_user, ChildHome& home);
void remove_private_home(const Caller& caller, const ChildHome& home);

// ---- running a tool (tools.cpp) -------------------------------------------------------------

struct ToolRun {
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// How one tool is started. A tool run as the caller also gets a session of its own (no
// controlling terminal); a tool run as root gets fresh resource limits instead of the caller's.
struct ToolLaunch {
  std::vector<std::string> args;
  std::vector<std::string> env;
  const Caller* as_caller = nullptr;  // run with the caller's identity instead of root's
  // With as_caller: a file of the caller's, opened by the child once it is the caller (see
  // open_as_caller) and handed to the tool as descriptor kKeptFd. Empty: none.
  std::string caller_file;
  std::string caller_file_what;  // how messages name it
};

// The descriptor the caller's file is handed to the tool on.
inline constexpr int kKeptFd = 3;

// The resolved path of a trusted tool from the configured directories.
std::optional<Failure> find_tool(const std::string& name, const Config& config, std::string& found);
// Starts the tool with exactly the launch's arguments and environment, standard input from
// /dev/null, both output streams captured; waits for it, with a time limit.
std::optional<Failure> run_tool(const std::string& path, const std::string& name, const ToolLaunch& launch,
                                ToolRun& result);
// Success is exit status 0 with no "ERROR:" on either stream.
std::optional<Failure> tool_failure(const std::string& name, const ToolRun& run);

// ---- nvidia-settings output (checks.cpp) ----------------------------------------------------

// The fan targets that `nvidia-settings -q gpus -V` lists under GPU 0, in order, no repeats.
std::vector<unsigned> gpu0_fans(std::string_view verbose_gpus);
// Whether that listing says GPU 0 "Is not connected to any Fan.".
bool gpu0_without_fan(std::string_view verbose_gpus);

}  // namespace rig::helper
