#pragma once
// The application's own update check against its release feed, with the last successful
// answer kept in update-check.json for six hours.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/common.hpp"

namespace rig {

// The running version, compared with the feed's.
inline constexpr const char* kAppVersion = RIG_VERSION;

// How long a stored successful check answers update_status, in seconds.
inline constexpr std::uint64_t kUpdateCacheSeconds = 21600;

struct UpdateFeed {
  std::string version;
  std::string notes;  // empty when the feed has none
  std::string url;    // empty when the feed has none
};

struct UpdateStatus {
  std::string current = kAppVersion;
  std::optional<std::string> latest;
  bool available = false;
  std::optional<std::string> notes;
  std::string url;
  std::uint64_t checked_at = 0;
  std::optional<std::string> error;
};

// May answer from the stored result of an earlier check.
UpdateStatus update_status();
// Always checks anew, and stores a successful result.
UpdateStatus fetch_update_status();
Json to_json(const UpdateStatus& status);

// The release feed document; the message describes the fault and where it is.
Result<UpdateFeed> read_update_feed(std::string_view text);
// The status a readable feed gives at `now`.
UpdateStatus status_from_feed(const UpdateFeed& feed, std::uint64_t now);
// update-check.json: reading, writing, and whether a stored status may still be used.
Result<UpdateStatus> read_update_cache(std::string_view text);
std::string encode_update_cache(const UpdateStatus& status);
bool update_cache_fresh(const UpdateStatus& status, std::uint64_t now);

}  // namespace rig
