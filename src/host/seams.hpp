#pragma once
// Fixed system paths the backend reads, gathered in one place so that tests and the
// developer tool can point them at a fixture tree. The application never changes them.
#include <chrono>
#include <optional>
#include <string>

namespace rig::host {

// The install path of the helper that pkexec runs, fixed when the app is configured.
std::string installed_pkexec_helper();

struct Seams {
  std::string proc_self_status = "/proc/self/status";
  std::string proc_root = "/proc";          // cpuinfo, meminfo
  std::string sys_root = "/sys";            // iommu groups, efi, tpm
  std::string os_release = "/etc/os-release";
  std::string helper_path = "/usr/local/libexec/quorvanel-rig-helper";
  std::string legacy_helper_path = "/usr/local/libexec/zorv-control-helper";
  // The helper installed with the app, which pkexec runs for fan and offset changes.
  std::string pkexec_helper_path = installed_pkexec_helper();
  // The tuning service's state, written by the service for everyone to read.
  std::string tuning_state_path = "/run/quorvanel-rig/state.json";
  // The tuning the helper saved for the service (root's, readable by everyone).
  std::string tuning_saved_path = "/etc/quorvanel-rig/tuning.json";
  // How long a read-only query of the driver's tools may take before it is stopped.
  std::chrono::milliseconds probe_timeout{20000};
  // The NVML library the telemetry opens; empty turns the in-process route off.
  std::string nvml_library = "libnvidia-ml.so.1";
  // When set, answers is_root() without reading the status file.
  std::optional<bool> root_override;
};

// The process-wide seams. Set them before any command runs; they are read without a lock.
Seams& seams();

// Applies "name=value" (names: status, proc, sys, os-release, helper, legacy-helper,
// pkexec-helper, tuning-state, tuning-saved, root,
// probe-timeout-ms, nvml: a library path, or "off").
// Returns false for an unknown name or a bad value.
bool apply_seam(const std::string& assignment);

}  // namespace rig::host
