#pragma once
// In-process GPU readings through the driver's NVML library, opened once with dlopen.
//
// Each reading renders what nvidia-smi prints for the same query with
// --format=csv,noheader,nounits (the same units, the same "[Not Supported]" marker for a
// field the GPU does not have, GPU 0 first), so the caller parses it with the nvidia-smi
// rules and both routes give the same record. A reading returns nullopt when NVML is absent,
// does not initialise, or a call fails other than "not supported": the caller then runs
// nvidia-smi, whose output and messages stand.
#include <optional>
#include <string>

namespace rig::nvml {

// Whether the library named by the nvml seam opened and has the entry points every reading
// needs. The first call opens it; later calls reuse it.
bool loaded();

// Keeps NVML initialised while it lives, so that the readings inside it share one
// initialisation. On machines whose NVIDIA GPU sleeps when idle (runtime power management)
// the last session's end shuts NVML down, since an open NVML keeps the GPU awake; elsewhere
// one initialisation is kept for the life of the process.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  bool ok_ = false;
};

// nvidia-smi's answer to the snapshot query, the compute-process query and the control query.
std::optional<std::string> snapshot_text();
std::optional<std::string> processes_text();
std::optional<std::string> control_text();

}  // namespace rig::nvml
