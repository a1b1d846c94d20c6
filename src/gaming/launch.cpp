#include "gaming/launch.hpp"

#include "host/process.hpp"

namespace rig {

bool geforce_now_installed() {
  auto result = host::run_process("flatpak", {"info", kGeForceNowAppId});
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
  auto started = host::spawn_unwaited("xdg-open", {url});
  if (!started) return fail("Could not open the link: " + started.error());
  return {};
}

}  // namespace rig
