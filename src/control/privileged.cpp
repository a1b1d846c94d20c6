// The routes to administrator rights: the installed helper (through "sudo -n") and pkexec with
// nvidia-smi; and nvidia-settings, which needs no administrator rights and never gets them.
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>

#include "control/control.hpp"
#include "control/internal.hpp"
#include "host/process.hpp"
#include "host/seams.hpp"

namespace rig {

namespace {

constexpr const char* kNoAdmin =
    "Administrator authorization is unavailable. Install polkit/pkexec to change GPU settings.";

bool regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// run_process words a start failure as "Could not run {program}: {system error}"; callers
// here name the program differently and keep only the system error.
std::string start_error(const std::string& program, const std::string& message) {
  std::string prefix = "Could not run " + program + ": ";
  if (message.rfind(prefix, 0) == 0) return message.substr(prefix.size());
  return message;
}

bool mentions_error(const host::ProcessResult& r) {
  return r.out.find("ERROR:") != std::string::npos || r.err.find("ERROR:") != std::string::npos;
}

// The trimmed error stream, or the trimmed standard output when the error stream is blank.
std::string failure_text(const host::ProcessResult& r) {
  auto err = host::trim(r.err);
  return std::string(err.empty() ? host::trim(r.out) : err);
}

}  // namespace

std::optional<std::string> control_helper() {
  const auto& s = host::seams();
  for (const std::string* path : {&s.helper_path, &s.legacy_helper_path}) {
    if (regular_file(*path)) return *path;
  }
  return std::nullopt;
}

std::optional<std::string> pkexec_helper() {
  const std::string& path = host::seams().pkexec_helper_path;
  if (path.empty() || !regular_file(path) || !host::has_command("pkexec")) return std::nullopt;
  return path;
}

Status run_pkexec_helper(const std::string& helper, const std::vector<std::string>& args) {
  std::vector<std::string> pkexec_args{helper};
  pkexec_args.insert(pkexec_args.end(), args.begin(), args.end());
  auto run = host::run_process("pkexec", pkexec_args);
  if (!run) return fail("Could not run the Quorvanel Ziv control helper: " + start_error("pkexec", run.error()));
  if (run->success() && !mentions_error(*run)) return {};
  return fail("GPU control failed: " + failure_text(*run));
}

namespace control_detail {

// sudo speaks for itself in these words when it will not start the helper at all: no rule in
// force for this user (group membership not active yet, rule removed), or no sudo.
bool refused_by_sudo(const host::ProcessResult& r) {
  if (r.success() || mentions_error(r)) return false;
  auto err = host::trim(r.err);
  return err.rfind("sudo:", 0) == 0 || err.rfind("Sorry, user ", 0) == 0;
}

std::optional<Status> try_control_helper(const std::vector<std::string>& args) {
  auto helper = control_helper();
  if (!helper) return std::nullopt;
  std::vector<std::string> sudo_args{"-n", *helper};
  sudo_args.insert(sudo_args.end(), args.begin(), args.end());
  auto run = host::run_process("sudo", sudo_args);
  if (!run) return std::nullopt;  // no sudo to run it with
  if (refused_by_sudo(*run)) return std::nullopt;
  if (run->success() && !mentions_error(*run)) return Status{};
  return fail("GPU control failed: " + failure_text(*run));
}

bool helper_passwordless(const std::string& helper) {
  // Asks sudo, without a prompt, whether this user may run the helper; it prints the path and
  // exits with 0 only when the rule is in force.
  auto run = host::run_process("sudo", {"-n", "-l", helper}, host::probe_options());
  return run && run->success();
}

}  // namespace control_detail

Status run_control_helper(const std::vector<std::string>& args) {
  auto helper = control_helper();
  if (!helper) {
    return fail("The Quorvanel Ziv control helper is not installed. Run the passwordless installer.");
  }
  std::vector<std::string> sudo_args{"-n", *helper};
  sudo_args.insert(sudo_args.end(), args.begin(), args.end());
  auto run = host::run_process("sudo", sudo_args);
  if (!run) {
    return fail("Could not run the Quorvanel Ziv control helper: " + start_error("sudo", run.error()));
  }
  if (run->success() && !mentions_error(*run)) return {};
  return fail("GPU control failed: " + failure_text(*run));
}

bool helper_lacks_operation(std::string_view message) {
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
    message.remove_suffix(1);
  }
  return message == "GPU control failed:";
}

Result<std::string> privileged_output(const std::vector<std::string>& args) {
  if (host::is_root()) return host::command_output("nvidia-smi", args);
  if (host::has_command("pkexec")) {
    std::vector<std::string> pkexec_args{"nvidia-smi"};
    pkexec_args.insert(pkexec_args.end(), args.begin(), args.end());
    return host::command_output("pkexec", pkexec_args);
  }
  return fail(kNoAdmin);
}

Status nvidia_settings_write(const std::vector<std::string>& assignments) {
  auto env = settings_env();
  if (!env) return fail(env.error());
  if (!host::has_command("nvidia-settings")) return fail("nvidia-settings is not installed.");

  // NV-CONTROL assignments are authorised by the X server, not by the client's user id, and
  // nvidia-settings loads GUI modules that the display names: it runs as the user who runs the
  // app (root only when the app itself runs as root), never through pkexec.
  std::vector<std::string> args;
  for (const auto& assignment : assignments) {
    args.push_back("-a");
    args.push_back(assignment);
  }
  auto run = host::run_process("nvidia-settings", args, control_detail::settings_options(*env));
  if (!run) return fail("Could not run nvidia-settings: " + start_error("nvidia-settings", run.error()));
  if (run->success() && !mentions_error(*run)) return {};
  return fail("nvidia-settings could not apply the change: " + failure_text(*run));
}

std::string whole_watts(double watts) {
  double rounded = std::nearbyint(watts);  // the default rounding mode sends halves to even
  if (rounded == 0) rounded = 0;            // no "-0"
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.0f", rounded);
  return buffer;
}

}  // namespace rig
