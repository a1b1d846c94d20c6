#pragma once
// Whether the NVIDIA GPU may be read without keeping it awake. Laptops put an idle discrete
// GPU to sleep (runtime power management); any nvidia-smi run or NVML device call wakes it,
// so the live loop reads such a GPU only while something else uses it. Everything here reads
// sysfs attributes and /proc links, which never touch the GPU. Both roots come from the seams.
#include <string>
#include <vector>

namespace rig::gpu_power {

// A PCI device bound to the nvidia driver: its sysfs name and its power attributes as read.
struct NvidiaDevice {
  std::string address;         // "0000:01:00.0"
  std::string control;         // power/control: "auto" or "on"
  std::string runtime_status;  // power/runtime_status: "active", "suspended", ...
};

// The devices bound to the nvidia driver, in address order.
std::vector<NvidiaDevice> nvidia_devices();

// Whether any of them sleeps when idle: power/control "auto" with runtime power management
// enabled (a runtime_status other than "unsupported").
bool runtime_pm_managed();

// Whether a process other than this one holds an NVIDIA device node (/dev/nvidia0, ...)
// open, found from the fd links under /proc. Processes whose fds cannot be read are skipped.
bool other_process_holds_gpu();

// Whether the live loop must leave the GPU alone now: a runtime-managed device is not
// "active", or it is but no other process holds a device node (it is about to sleep).
// False on machines without runtime power management.
bool leave_asleep();

}  // namespace rig::gpu_power
