#pragma once
// Pieces the helper's sources share: failures, text checks, the invoking user's identity, and
// running a tool.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper.hpp"

namespace rig::helper {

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
// then user ids) and checks that root cannot be regained. Only async-signal-safe calls; on any
// failure it writes one "ERROR:" line to standard error and ends the child.
void become_caller_or_exit(const Caller& caller);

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

// How one tool is started.
struct ToolLaunch {
  std::vector<std::string> args;
  std::vector<std::string> env;
  int keep_fd = -1;                 // handed to the child as descriptor 3 when not -1
  const Caller* as_caller = nullptr;  // run with the caller's identity instead of root's
};

// The descriptor a kept file is handed to the child on.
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

}  // namespace rig::helper
