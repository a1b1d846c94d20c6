// The control query's line, nvidia-settings' query output and its GPU listing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/control.hpp"
#include "host/process.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = rig::host::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)rig::parse_control_output(text);
  (void)rig::parse_settings_output(text);
  (void)rig::parse_gpu0_fans(text);
  (void)rig::gpu0_without_fan(text);
  return 0;
}
