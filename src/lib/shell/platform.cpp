#include "lib/shell/platform.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "host/process.hpp"
#include "host/seams.hpp"

namespace rig::shell {

bool needs_dmabuf_workaround(bool x11_session, const std::string& sys_root) {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return false;
  if (!x11_session) return false;
  std::error_code ec;
  return std::filesystem::is_directory(sys_root + "/module/nvidia", ec);
}

std::string apply_command_line_seams(bool automation, const std::vector<std::string>& assignments) {
  if (assignments.empty()) return {};
  if (!automation) return "--seam is only accepted together with --automation";
  // Check them all on a copy first, so a bad one leaves the real seams untouched.
  const host::Seams saved = host::seams();
  for (const auto& assignment : assignments) {
    if (!host::apply_seam(assignment)) {
      host::seams() = saved;
      return "unknown seam or bad value: " + assignment;
    }
  }
  return {};
}

std::uint64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

std::uint64_t ms_since_process_start(std::uint64_t fallback_start_ms) {
  const std::uint64_t now = monotonic_ms();
  // Field 22 of /proc/self/stat is the start time in clock ticks since boot; the command name
  // (field 2) may hold spaces, so count from its closing parenthesis.
  auto stat = host::read_file("/proc/self/stat", 4096);  // one line of a few hundred bytes
  long ticks_per_second = sysconf(_SC_CLK_TCK);
  if (stat && ticks_per_second > 0) {
    auto close = stat->rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(stat->substr(close + 1));
      std::string field;
      // After ")" come fields 3 onwards; field 22 is the 20th of them.
      for (int i = 3; i <= 22 && (fields >> field); ++i) {
        if (i == 22) {
          char* end = nullptr;
          unsigned long long start_ticks = std::strtoull(field.c_str(), &end, 10);
          if (end && *end == '\0') {
            std::uint64_t start_ms = start_ticks * 1000 / static_cast<std::uint64_t>(ticks_per_second);
            if (start_ms <= now) return now - start_ms;
          }
        }
      }
    }
  }
  return now >= fallback_start_ms ? now - fallback_start_ms : 0;
}

}  // namespace rig::shell
