/*
 * Builds the driver check from three sources: the installed version from the GPU snapshot,
 * NVIDIA's plain-text feed reduced to a bare version, and pacman's record of the nvidia-utils
 * package. A failed download or an empty version goes into the error field, and the other fields
 * are still filled in. to_json then turns the finished status into the field names the page reads.
 */
#include "checks/driver.hpp"

#include "checks/addresses.hpp"
#include "checks/feed.hpp"
#include "checks/versions.hpp"
#include "host/process.hpp"
#include "telemetry/gpu.hpp"

namespace rig {

namespace {

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

Result<std::string> driver_feed_version(std::string_view feed) {
  std::string_view text = host::trim(feed);
  size_t end = 0;
  while (end < text.size() && !is_white(text[end])) ++end;
  // The token runs up to the first white-space character, so trailing words on the feed's line are
  // dropped.
  std::string_view token = text.substr(0, end);

  constexpr std::string_view prefix = "NVIDIA-Linux-x86_64-";
  constexpr std::string_view suffix = ".run";
  while (token.substr(0, prefix.size()) == prefix) token.remove_prefix(prefix.size());
  while (token.size() >= suffix.size() && token.substr(token.size() - suffix.size()) == suffix) {
    token.remove_suffix(suffix.size());
  }
  if (token.empty()) return fail("The NVIDIA driver feed returned an empty version");
  return std::string(token);
}

std::string driver_relation(std::string_view installed, std::string_view latest) {
  // "Unknown" is the default that stays when no GPU snapshot was read, so no comparison is made.
  if (installed == "Unknown") return "unknown";
  auto order = compare_versions(latest, installed);
  // A negative order means the feed's latest version is older than the installed one.
  if (order < 0) return "newer";
  if (order > 0) return "update";
  return "current";
}

DriverStatus driver_status() {
  DriverStatus status;
  if (auto snapshot = gpu_snapshot()) status.installed = snapshot->driver;

  auto feed = fetch_feed(addresses::kDriverFeed, 8,
                         std::string("The NVIDIA driver feed is larger than ") + kFeedSizeText);
  if (!feed) {
    status.error = feed.error();
  } else if (auto version = driver_feed_version(*feed); !version) {
    status.error = version.error();
  } else {
    status.latest = *version;
    status.relation = driver_relation(status.installed, *version);
  }

  // When the command fails, arch_package stays empty and the check still succeeds.
  if (auto package = host::command_output("pacman", {"-Q", "nvidia-utils"}, host::probe_options())) {
    status.arch_package = std::string(host::trim(*package));
  }

  status.update_command = "sudo pacman -Syu";
  status.download_url = addresses::kDriverDownloadPage;
  status.checked_at = host::unix_now();
  return status;
}

Json to_json(const DriverStatus& status) {
  Json j = Json::object();
  j["installed"] = status.installed;
  j["latest"] = json_optional(status.latest);
  j["archPackage"] = json_optional(status.arch_package);
  j["relation"] = status.relation;
  j["updateCommand"] = status.update_command;
  j["downloadUrl"] = status.download_url;
  j["checkedAt"] = status.checked_at;
  j["error"] = json_optional(status.error);
  return j;
}

}  // namespace rig
