// The router's argument decoding: the first line is a command name, the rest the argument JSON.
// Only decoding runs here; no handler is called.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/router.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto nl = input.find('\n');
  std::string_view name = input.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
  rig::Json args = rig::Json::parse(body, nullptr, false);
  if (args.is_discarded()) args = rig::Json::object();
  auto checked = rig::check_arguments(name, args);
  if (checked && !*checked && checked->error().empty()) __builtin_trap();
  // Anything the page can send must encode back without throwing.
  (void)rig::encode(args);
  return 0;
}
