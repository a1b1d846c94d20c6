#pragma once
// GPU 0's identity, driver version, power limit, persistence mode, clock lock, temperature and
// fans through NVML, in one NVML session held for the length of one round of reads and writes
// (the tuning service's check), or across the fan curve's ticks on a GPU that never sleeps. Self-contained like nvml_control (the standard library and the dynamic
// loader only), so the root helper compiles it. Setters need root.
#include <optional>
#include <string>
#include <utility>

namespace rig::nvml_tuning {

struct Identity {
  std::string pci_bus_id;        // "00000000:01:00.0"
  std::string pci_device_id;     // "0x278310DE": device id (high half) and vendor id
  std::string pci_subsystem_id;  // "0x51011458"
  std::string uuid;              // "GPU-..."
  bool operator==(const Identity&) const = default;
};

// One NVML initialisation with GPU 0; shut down on destruction. Opening it touches the GPU
// (it wakes a sleeping laptop GPU), so callers check the sleep rules first.
class Session {
 public:
  explicit Session(const std::string& library);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Empty when NVML loaded and answered with GPU 0; otherwise why not.
  const std::string& failure() const { return failure_; }

  std::optional<Identity> identity(std::string& error) const;
  std::optional<std::string> driver_version(std::string& error) const;

  std::optional<unsigned> power_limit_mw(std::string& error) const;
  bool set_power_limit_mw(unsigned milliwatts, std::string& error) const;
  std::optional<bool> persistence(std::string& error) const;
  bool set_persistence(bool enabled, std::string& error) const;
  // The driver has no call that reads a clock lock back; these only write it.
  bool set_clock_lock(unsigned min_mhz, unsigned max_mhz, std::string& error) const;
  bool reset_clock_lock(std::string& error) const;

  // The GPU's temperature in °C.
  std::optional<int> temperature_c(std::string& error) const;

  struct Fans {
    unsigned count = 0;                          // 0: no controllable fan
    std::optional<std::pair<int, int>> range;    // the manual speeds the driver accepts, percent
  };
  std::optional<Fans> fans(std::string& error) const;
  // Every fan of GPU 0 at `pct`, read back; when any fan fails or reads back otherwise, every
  // fan is put back on automatic control (`back_on_auto` says whether that worked) and the error
  // says so.
  bool set_fans(unsigned count, unsigned pct, std::string& error, bool& back_on_auto) const;
  // Every fan of GPU 0 on the driver's automatic control, read back.
  bool auto_fans(unsigned count, std::string& error) const;

  struct Api;  // the entry points, resolved once per library

 private:
  const Api* api_ = nullptr;
  void* device_ = nullptr;
  bool initialised_ = false;
  std::string failure_;
};

}  // namespace rig::nvml_tuning
