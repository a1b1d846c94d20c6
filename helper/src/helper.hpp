#pragma once
// quorvanel-rig-helper: applies one GPU setting as root for the user who ran it through sudo.
//
// The program is deliberately small and has no dependency beyond the C++ standard library and
// POSIX. It accepts exactly eight operations with fixed argument counts, parses every number
// strictly, checks every value against fixed bounds (the power limit against the GPU's own),
// validates the X display and authority file it is handed, and runs nvidia-smi /
// nvidia-settings by absolute path with a minimal environment of its own making. nvidia-smi
// runs as root; nvidia-settings, which loads GUI code chosen by the X display, runs only with
// the identity of the user who ran sudo.
// Fans and clock offsets go through NVML, which needs no display, and fall back to
// nvidia-settings (with the X11 arguments) only where the driver lacks the NVML calls.
// Success: exit status 0, nothing on standard error, and for the fan and offset writes one line
// on standard output saying what the driver holds afterwards. Failure: one line
// "ERROR: <reason>" on standard error and a non-zero exit status.
#include <sys/types.h>

#include <string>
#include <vector>

namespace rig::helper {

// What differs between the installed program and its test build.
struct Config {
  // Directories searched, in order, for nvidia-smi and nvidia-settings.
  std::vector<std::string> tool_dirs;
  // The effective user id the program must run with (root when installed).
  uid_t required_euid = 0;
  // The owner a tool file and its directory must have (root when installed).
  uid_t tool_owner = 0;
  // Whether the caller's home directory is looked at with the invoking user's file-system
  // identity, so that nothing the user could not reach is reported on (needs root). Files the
  // caller names are opened only by children that have become the caller, in every build.
  bool paths_as_user = true;
  // The NVML library for the fan and offset writes: a name the loader finds in the system's
  // library directories when installed, never a path from the command line or environment.
  std::string nvml_library = "libnvidia-ml.so.1";
  // Where the saved tuning and the tuning service's state live.
  std::string etc_dir = "/etc/quorvanel-rig";
  std::string run_dir = "/run/quorvanel-rig";
  // The systemd unit that runs the tuning service.
  std::string unit = "quorvanel-rig-tuning.service";
  // The tuning service: how often it checks what the driver holds, how long it waits at start
  // for NVML to answer, and how often it looks again meanwhile or while the GPU sleeps.
  int check_interval_ms = 30000;
  int start_wait_ms = 60000;
  int retry_ms = 2000;
  // How often the fan curve reads the temperature.
  int curve_tick_ms = 1000;
  // Test build only: the save ends the process between writing the temporary file and the rename.
  bool crash_before_rename = false;
};

// The configuration of the installed program: system directories only, root only.
Config installed_config();

// What `quorvanel-rig-helper --identify` prints, the installer's check that a file is this
// program. It names no operation and is answered before anything else is looked at.
inline constexpr const char* kIdentity = "quorvanel-rig-helper: Quorvanel Ziv GPU control helper\n";

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // a tool or a check on the machine failed
inline constexpr int kExitUsage = 2;    // the command line itself was refused

// Runs one operation. `args` are the arguments after the program name; `sudo_uid` and
// `pkexec_uid` are the values of SUDO_UID and PKEXEC_UID captured before the environment was
// cleared (null when unset): the caller's user id as sudo or pkexec recorded it. Writes the
// "ERROR:" line itself and returns the exit status.
int run(const std::vector<std::string>& args, const char* sudo_uid, const char* pkexec_uid, const Config& config);

// Strict parsers, exposed for the tests: plain decimal text only (no blanks, no "+", no
// leading zeros, "-" only for signed values), within [lo, hi].
bool parse_unsigned(const std::string& text, long long lo, long long hi, long long& out);
bool parse_signed(const std::string& text, long long lo, long long hi, long long& out);
// A local X display name: ":", display number (up to 4 digits), optional ".screen" (up to 2).
bool valid_display(const std::string& text);
// An absolute path with no empty, "." or ".." component and no control characters.
bool clean_absolute_path(const std::string& text);

}  // namespace rig::helper
