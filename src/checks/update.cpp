#include "checks/update.hpp"

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "checks/addresses.hpp"
#include "checks/feed.hpp"
#include "checks/strict_json.hpp"
#include "checks/versions.hpp"
#include "host/process.hpp"

namespace rig {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCacheFile = "update-check.json";
// A stored status holds at most a whole feed's notes, re-encoded, and a few short fields.
constexpr std::size_t kCacheSizeLimit = kFeedSizeLimit + 64 * 1024;

UpdateStatus failed_status(std::string error) {
  UpdateStatus status;
  status.url = addresses::kReleasePage;
  status.checked_at = host::unix_now();
  status.error = std::move(error);
  return status;
}

// Stores a successful check; a failure to store it changes nothing for the caller.
void save(const UpdateStatus& status) {
  auto root = host::config_root();
  if (!root) return;
  std::error_code ec;
  fs::create_directories(*root, ec);
  if (ec) return;
  (void)host::write_file_atomic(*root / kCacheFile, encode_update_cache(status));
}

// A character of a path segment that no browser reads as anything but itself: no escapes
// (%2e%2e is ".."), no backslashes (read as "/"), no query, fragment or user-info marks.
bool plain_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '+';
}

// Whether `url` leads below the release page: the page's own scheme, host and path, then plain
// path segments, none of them "." or "..". Comparing the whole page address, which ends with
// "/", also rules out a port, user-info, a longer host and a sibling path such as "/rig-x".
bool below_release_page(std::string_view url) {
  constexpr std::string_view page = addresses::kReleasePage;
  static_assert(page.ends_with('/'));
  if (!url.starts_with(page)) return false;
  std::string_view rest = url.substr(page.size());
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
      if (!plain_path_char(c)) return false;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

// The Download button opens the address in the browser, so only one below the release page is
// passed on; anything else gives the release page itself.
std::string release_url(const std::string& url) {
  return below_release_page(url) ? url : addresses::kReleasePage;
}

}  // namespace

Result<UpdateFeed> read_update_feed(std::string_view text) {
  auto object = json::read_object(text);
  if (!object) return fail(object.error());

  UpdateFeed feed;
  bool has_version = false;
  std::unordered_set<std::string> seen;
  for (const auto& member : object->members) {
    if (!seen.insert(member.key).second) {
      return fail(json::describe("duplicate key `" + member.key + "`", member.key_at));
    }
    std::string* target = nullptr;
    if (member.key == "version") target = &feed.version, has_version = true;
    else if (member.key == "notes") target = &feed.notes;
    else if (member.key == "url") target = &feed.url;
    if (target == nullptr) continue;
    if (!member.value.is_string()) {
      return fail(json::describe("`" + member.key + "` must be a string", member.value_at));
    }
    *target = member.value.get<std::string>();
  }
  if (!has_version) return fail(json::describe("missing key `version`", object->end_at));
  return feed;
}

UpdateStatus status_from_feed(const UpdateFeed& feed, std::uint64_t now) {
  UpdateStatus status;
  status.latest = feed.version;
  status.available = compare_versions(feed.version, kAppVersion) > 0;
  if (!feed.notes.empty()) status.notes = feed.notes;
  status.url = release_url(feed.url);
  status.checked_at = now;
  return status;
}

UpdateStatus fetch_update_status() {
  auto body = fetch_feed(addresses::kReleaseFeed, 6,
                         std::string("Could not read the update feed: it is larger than ") + kFeedSizeText);
  if (!body) return failed_status(body.error());
  auto feed = read_update_feed(*body);
  if (!feed) return failed_status("Could not read the update feed: " + feed.error());
  UpdateStatus status = status_from_feed(*feed, host::unix_now());
  save(status);
  return status;
}

Result<UpdateStatus> read_update_cache(std::string_view text) {
  auto object = json::read_object(text);
  if (!object) return fail(object.error());
  std::unordered_set<std::string> seen;
  const Json* fields[7] = {};
  static constexpr const char* kKeys[7] = {"current", "latest", "available", "notes",
                                           "url",     "checkedAt", "error"};
  for (const auto& member : object->members) {
    if (!seen.insert(member.key).second) return fail("duplicate key `" + member.key + "`");
    for (int i = 0; i < 7; ++i) {
      if (member.key == kKeys[i]) fields[i] = &member.value;
    }
  }
  auto [current, latest, available, notes, url, checked_at, error] = fields;
  if (!current || !current->is_string()) return fail("`current` must be a string");
  if (!available || !available->is_boolean()) return fail("`available` must be a boolean");
  if (!url || !url->is_string()) return fail("`url` must be a string");
  if (!checked_at || !checked_at->is_number_unsigned()) return fail("`checkedAt` must be a non-negative integer");

  auto optional_text = [](const Json* value, std::optional<std::string>& out) {
    if (value == nullptr || value->is_null()) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
  };
  UpdateStatus status;
  status.current = current->get<std::string>();
  status.available = available->get<bool>();
  status.url = url->get<std::string>();
  status.checked_at = checked_at->get<std::uint64_t>();
  if (!optional_text(latest, status.latest)) return fail("`latest` must be a string or null");
  if (!optional_text(notes, status.notes)) return fail("`notes` must be a string or null");
  if (!optional_text(error, status.error)) return fail("`error` must be a string or null");
  return status;
}

std::string encode_update_cache(const UpdateStatus& status) {
  // Invalid UTF-8 cannot reach here (program output is decoded lossily), but the encoder
  // must never throw.
  return to_json(status).dump(2, ' ', false, Json::error_handler_t::replace);
}

bool update_cache_fresh(const UpdateStatus& status, std::uint64_t now) {
  return status.current == kAppVersion && !status.error && status.checked_at <= now &&
         now - status.checked_at < kUpdateCacheSeconds;
}

UpdateStatus update_status() {
  auto root = host::config_root();
  if (!root) return fetch_update_status();
  auto text = host::read_file(*root / kCacheFile, kCacheSizeLimit);
  if (!text || host::utf8_lossy(*text) != *text) return fetch_update_status();
  auto stored = read_update_cache(*text);
  if (!stored || !update_cache_fresh(*stored, host::unix_now())) return fetch_update_status();
  // The file may have been edited since it was written: its address is checked like a feed's.
  stored->url = release_url(stored->url);
  return *stored;
}

Json to_json(const UpdateStatus& status) {
  auto text_or_null = [](const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
  };
  Json j = Json::object();
  j["current"] = status.current;
  j["latest"] = text_or_null(status.latest);
  j["available"] = status.available;
  j["notes"] = text_or_null(status.notes);
  j["url"] = status.url;
  j["checkedAt"] = status.checked_at;
  j["error"] = text_or_null(status.error);
  return j;
}

}  // namespace rig
