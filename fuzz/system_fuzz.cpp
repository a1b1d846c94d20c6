// The machine-description readers: os-release, cpuinfo, meminfo, lspci, mokutil, the CUDA banner
// and NVIDIA's driver feed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "checks/driver.hpp"
#include "host/process.hpp"
#include "system/system_info.hpp"

// The same bytes reach every machine-description reader: some read the raw bytes and the others
// the lossy UTF-8 text, so both forms are exercised.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string text = rig::host::utf8_lossy(raw);
  (void)rig::facts::pretty_name(raw);
  (void)rig::facts::cpu_model(raw);
  // A formatter runs only on a value its reader accepted, here a memory total in KiB.
  if (auto kib = rig::facts::mem_total_kib(raw)) (void)rig::facts::memory_text(*kib);
  (void)rig::facts::nvidia_pci_line(text);
  (void)rig::facts::mokutil_state(text);
  (void)rig::facts::tpm_text(raw);
  (void)rig::facts::cuda_version(text);
  if (auto latest = rig::driver_feed_version(text)) (void)rig::driver_relation(text, *latest);
  return 0;
}
