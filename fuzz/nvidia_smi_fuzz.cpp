// nvidia-smi output readers: the snapshot, the process lines and the number readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/process.hpp"
#include "lib/router.hpp"
#include "telemetry/gpu.hpp"

// One input, first made valid UTF-8, goes to every nvidia-smi reader; return values are dropped,
// so only a crash, trap or sanitizer report counts, and whatever parses must also encode back to
// JSON text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = rig::host::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto snapshot = rig::parse_snapshot(text)) (void)rig::encode(rig::to_json(*snapshot));
  for (const auto& p : rig::parse_processes(text)) (void)rig::encode(rig::to_json(p));
  (void)rig::host::number(text);
  (void)rig::host::optional_float(text);
  (void)rig::host::count_or_zero(text);
  return 0;
}
