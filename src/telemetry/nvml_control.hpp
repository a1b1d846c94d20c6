#pragma once
// The fans and clock offsets of GPU 0 through NVML: the reading (no privileges needed) and the
// writes (root only), each write read back and undone when it half succeeds.
//
// Self-contained on purpose (the C++ standard library and the dynamic loader only): the root
// helper compiles this file as well as the application. Each call opens the library named by
// `library` (a file name for the loader's default search, or a path), initialises NVML for the
// call's duration and addresses GPU 0.
#include <optional>
#include <string>

namespace rig::nvml_control {

struct Range {
  int min = 0;
  int max = 0;
};

struct Reading {
  unsigned fan_count = 0;
  bool fan_manual = false;       // fan 0's control policy
  unsigned fan_target_pct = 0;   // fan 0's target speed
  std::optional<Range> fan_range;     // what the driver accepts as a manual target (percent)
  int core_offset_mhz = 0;            // graphics clock offset at P0
  int memory_offset_mhz = 0;          // memory transfer-rate offset at P0 (the memory clock moves by half)
  std::optional<Range> core_range;    // as the driver reports them
  std::optional<Range> memory_range;
};

// How a write ended. Unavailable: NVML did not load, lacks the call, or the driver answered
// "not supported" before anything changed; the caller may take another route. Failed: the
// message says what failed and, when something had changed, what was restored.
enum class Outcome { kDone, kUnavailable, kFailed };

struct Answer {
  Outcome outcome = Outcome::kUnavailable;
  // Done: what the driver holds after the write, read back. Failed: the reason.
  std::string message;
};

// The fan state and both offsets of GPU 0, or nothing when NVML cannot give all of them.
std::optional<Reading> read(const std::string& library);

// Whether the library loads and has the calls that write the fans and the offsets (by either
// generation of the offset calls). Says nothing about permission.
bool writable(const std::string& library);

// The manual target `pct` on every fan of GPU 0, within [lowest, highest] and the range the
// driver reports. A failing fan puts every fan back on automatic control.
Answer set_fans(const std::string& library, unsigned pct, unsigned lowest, unsigned highest);
// Every fan of GPU 0 back on the driver's automatic control.
Answer auto_fans(const std::string& library);
// Both offsets at P0, within the fixed bounds and the ranges the driver reports. A failing
// memory offset puts the core offset back to the value it had.
Answer set_offsets(const std::string& library, int core, int memory, Range core_bounds, Range memory_bounds);

// An offset as the page and the messages write it: "+100", "0", "-50".
std::string signed_text(int value);

}  // namespace rig::nvml_control
