/*
 * Holds the one process-wide Seams instance and lets "name=value" strings overwrite its fields, so
 * a caller can point system paths, the helper locations, the NVML library, the probe timeout and
 * the root answer elsewhere before commands run.
 */
#include "host/seams.hpp"

#include <string>

namespace rig::host {

std::string installed_pkexec_helper() { return RIG_PKEXEC_HELPER; }

Seams& seams() {
  static Seams instance;
  return instance;
}

bool apply_seam(const std::string& assignment) {
  // Splits at the first '=', so the value may itself contain '='; with no '=' nothing changes and
  // false is returned.
  auto eq = assignment.find('=');
  if (eq == std::string::npos) return false;
  std::string name = assignment.substr(0, eq);
  std::string value = assignment.substr(eq + 1);
  Seams& s = seams();
  if (name == "status") s.proc_self_status = value;
  else if (name == "proc") s.proc_root = value;
  else if (name == "sys") s.sys_root = value;
  else if (name == "os-release") s.os_release = value;
  else if (name == "helper") s.helper_path = value;
  else if (name == "legacy-helper") s.legacy_helper_path = value;
  else if (name == "pkexec-helper") s.pkexec_helper_path = value;
  else if (name == "tuning-state") s.tuning_state_path = value;
  else if (name == "tuning-saved") s.tuning_saved_path = value;
  else if (name == "nvml") s.nvml_library = value == "off" ? std::string() : value;
  else if (name == "probe-timeout-ms") {
    try {
      // A value std::stoul rejects throws; the catch turns that into false and leaves
      // probe_timeout as it was.
      s.probe_timeout = std::chrono::milliseconds(std::stoul(value));
    } catch (...) {
      return false;
    }
  } else if (name == "root") {
    if (value == "1" || value == "true") s.root_override = true;
    else if (value == "0" || value == "false") s.root_override = false;
    else return false;
  } else {
    return false;
  }
  return true;
}

}  // namespace rig::host
