#pragma once
// Start-up decisions about the machine, kept apart from GTK so they can be tested.
#include <cstdint>
#include <string>
#include <vector>

namespace rig::shell {

// WebKitGTK's DMA-BUF renderer draws a blank or black window with NVIDIA's proprietary driver on
// X11 sessions. Returns true when the renderer must be turned off: the session is X11, the
// nvidia kernel module is loaded (`sys_root`/module/nvidia) and the user has not set
// WEBKIT_DISABLE_DMABUF_RENDERER themselves.
bool needs_dmabuf_workaround(bool x11_session, const std::string& sys_root);

// Test seams from the command line (--seam NAME=VALUE, see host::apply_seam), which repoint the
// fixed system paths and the root check. Only a window started with --automation takes them, so
// the installed application never runs with a moved root check or helper path. Returns an empty
// text when every seam was applied, else the reason they were refused (nothing is applied then).
std::string apply_command_line_seams(bool automation, const std::vector<std::string>& assignments);

// Milliseconds on the monotonic clock since this process was started (from the kernel's start
// time of the process), or since `fallback_start_ms` when that cannot be read.
std::uint64_t ms_since_process_start(std::uint64_t fallback_start_ms);

// The monotonic clock in milliseconds (CLOCK_BOOTTIME, the clock of the process start time).
std::uint64_t monotonic_ms();

}  // namespace rig::shell
