#include "gaming/launch.hpp"

#include "host/process.hpp"

namespace rig {

namespace {

// No space and no control character (C0, DEL, or C1 written in UTF-8): an opener must get
// the whole address as it was given, and a NUL would cut it short.
bool plain_url(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < url.size()) {
      auto next = static_cast<unsigned char>(url[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

}  // namespace

bool geforce_now_installed() {
  // A read-only query like the driver's: a flatpak that hangs must not hold the command.
  auto result = host::run_process("flatpak", {"info", kGeForceNowAppId}, host::probe_options());
  return result && result->success();
}

Status launch_geforce_now() {
  if (!geforce_now_installed()) {
    return fail("GeForce NOW is not installed. Run: flatpak install --user GeForceNOW com.nvidia.geforcenow");
  }
  auto started = host::spawn_unwaited("flatpak", {"run", kGeForceNowAppId});
  if (!started) return fail("Could not launch GeForce NOW: " + started.error());
  return {};
}

Status open_url(const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return fail("Only http(s) URLs can be opened");
  }
  if (!plain_url(url)) return fail("URLs with spaces or control characters cannot be opened");
  auto started = host::spawn_unwaited("xdg-open", {url});
  if (!started) return fail("Could not open the link: " + started.error());
  return {};
}

}  // namespace rig
