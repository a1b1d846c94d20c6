/*
 * Loads, checks, saves and reports the gaming profile: five settings kept as JSON in graphics.json
 * under the config root, plus a MangoHud config file rendered from them. gaming_profile starts
 * from defaults based on which commands are installed, and takes a stored profile only when the
 * file reads, parses and decodes, repairing an unknown detail or an out-of-range limit.
 * save_gaming_profile checks every rule before it writes anything, then writes MangoHud.conf
 * before graphics.json. Both return the state built by gaming_profile_state, which also derives
 * the launch options. The to_json overloads use the page's camelCase keys, the same keys
 * decode_profile reads.
 */
#include "gaming/profile.hpp"

#include <system_error>
#include <vector>

#include "gaming/launch.hpp"
#include "host/process.hpp"

namespace fs = std::filesystem;

namespace rig {

namespace {

constexpr const char* kProfileFile = "graphics.json";
// The profile is five short values; a larger file is not one of ours and gives the default.
constexpr std::size_t kProfileSizeLimit = 64 * 1024;
constexpr const char* kMangoHudFile = "MangoHud.conf";

bool known_detail(const std::string& detail) {
  return detail == "minimal" || detail == "standard" || detail == "full";
}

// Zero means no limit and always passes; otherwise the range is inclusive, so 30 and 240 pass
// while 29 and 241 fail.
bool valid_fps_limit(std::uint32_t limit) {
  return limit == 0 || (limit >= kMinFpsLimit && limit <= kMaxFpsLimit);
}

// Looks up a required key of the profile object.
Result<const Json*> member(const Json& object, const char* key) {
  // The returned pointer points into `object`, so it is valid only while that object lives; a key
  // that is present with a null value is still found and left to the caller's type check.
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("the key `") + key + "` is missing");
  return &*it;
}

// Only a JSON boolean passes; 1 or "true" is rejected with the key named in the message.
Result<bool> boolean_member(const Json& object, const char* key) {
  auto value = member(object, key);
  if (!value) return fail(value.error());
  if (!(*value)->is_boolean()) return fail(std::string("`") + key + "` must be true or false");
  return (*value)->get<bool>();
}

}  // namespace

// Keys are read in the order overlay, overlayDetail, fpsLimit, vsync, gamemode, and the first
// failure is returned; extra keys are ignored. Neither the detail text nor the 30 to 240 limit
// rule is checked here, so each caller applies those itself.
Result<GamingProfile> decode_profile(const Json& value) {
  if (!value.is_object()) return fail("expected an object");
  GamingProfile profile;

  auto overlay = boolean_member(value, "overlay");
  if (!overlay) return fail(overlay.error());
  profile.overlay = *overlay;

  auto detail = member(value, "overlayDetail");
  if (!detail) return fail(detail.error());
  if (!(*detail)->is_string()) return fail("`overlayDetail` must be a string");
  profile.overlay_detail = (*detail)->get<std::string>();

  auto limit = member(value, "fpsLimit");
  if (!limit) return fail(limit.error());
  const Json& raw = **limit;
  // Parsed text gives non-negative integers as unsigned; values built in code may be signed.
  bool in_range = raw.is_number_unsigned()  ? raw.get<std::uint64_t>() <= UINT32_MAX
                  : raw.is_number_integer() ? raw.get<std::int64_t>() >= 0 && raw.get<std::int64_t>() <= UINT32_MAX
                                            : false;
  if (!in_range) return fail("`fpsLimit` must be a whole number from 0 to 4294967295");
  // After the range test the value is non-negative, so reading it as uint64 is exact whether it
  // was stored signed or unsigned (a signed 144 reads as 144); a float such as 60.0 fails both
  // integer tests and never gets here.
  profile.fps_limit = static_cast<std::uint32_t>(raw.get<std::uint64_t>());

  auto vsync = boolean_member(value, "vsync");
  if (!vsync) return fail(vsync.error());
  profile.vsync = *vsync;

  auto gamemode = boolean_member(value, "gamemode");
  if (!gamemode) return fail(gamemode.error());
  profile.gamemode = *gamemode;
  return profile;
}

GamingProfile default_gaming_profile() {
  GamingProfile profile;
  // The overlay and GameMode start on only when their commands are found, so a first run turns on
  // whichever tools exist.
  profile.overlay = host::has_command("mangohud");
  profile.overlay_detail = "standard";
  profile.fps_limit = 0;
  profile.vsync = false;
  profile.gamemode = host::has_command("gamemoderun");
  return profile;
}

Result<fs::path> gaming_config_path() {
  auto root = host::config_root();
  if (!root) return fail(root.error());
  return *root / kProfileFile;
}

namespace {

std::string shell_word(const std::string& text) {
  // Inside double quotes a POSIX shell still reads ", $, ` and \: paths without them keep the
  // plain double-quoted form; the others go in single quotes, where nothing is special, and a
  // single quote is closed, escaped and reopened.
  if (text.find_first_of("\"$`\\") == std::string::npos) return "\"" + text + "\"";
  // For example it's$dir contains $, so it becomes 'it'\''s$dir': the text is quoted, the single
  // quote closed, escaped and reopened.
  std::string word = "'";
  for (char c : text) {
    if (c == '\'') word += "'\\''";
    else word.push_back(c);
  }
  word += "'";
  return word;
}

}  // namespace

// With the overlay and GameMode both on, the result is env MANGOHUD_CONFIGFILE="<path>" mangohud
// gamemoderun %command%; with both off it is just %command%, left as a placeholder for the
// launcher.
std::string launch_options(const GamingProfile& profile, const std::string& config_path) {
  std::string text;
  if (profile.overlay) text += "env MANGOHUD_CONFIGFILE=" + shell_word(config_path) + " mangohud ";
  if (profile.gamemode) text += "gamemoderun ";
  text += "%command%";
  return text;
}

// Fails only when the config root cannot be found. The availability flags are checked now and
// apart from the profile's own switches, so a saved overlay can be on while mangohud is no longer
// installed.
Result<GamingProfileState> gaming_profile_state(const GamingProfile& profile) {
  auto root = host::config_root();
  if (!root) return fail(root.error());
  GamingProfileState state;
  state.profile = profile;
  state.config_path = (*root / kMangoHudFile).string();
  state.launch_options = launch_options(profile, state.config_path);
  state.mangohud_available = host::has_command("mangohud");
  state.gamemode_available = host::has_command("gamemoderun");
  return state;
}

// Each line gets its own line feed. Minimal gives the four base items, standard adds four GPU
// items, and full adds seven more on top of those; a detail that is none of the three counts as
// standard, because it is neither minimal nor full.
std::string render_mangohud_config(const GamingProfile& profile) {
  std::vector<std::string> lines = {
      "# Managed by Quorvanel Ziv. Saving the Graphics profile replaces this file.",
      "position=top-left",
      "font_size=14",
      "background_alpha=0.38",
      "round_corners=8",
      "text_outline",
  };
  // At 0 the fps_limit line is left out entirely, not written as 0.
  if (profile.fps_limit != 0) lines.push_back("fps_limit=" + std::to_string(profile.fps_limit));
  lines.push_back(profile.vsync ? "vsync=1" : "vsync=0");
  for (const char* item : {"fps", "frame_timing", "gpu_stats", "cpu_stats"}) lines.emplace_back(item);
  if (profile.overlay_detail != "minimal") {
    for (const char* item : {"gpu_temp", "gpu_power", "vram", "gpu_clock"}) lines.emplace_back(item);
  }
  if (profile.overlay_detail == "full") {
    for (const char* item : {"cpu_temp", "cpu_power", "ram", "engine_version", "api", "wine", "arch"}) {
      lines.emplace_back(item);
    }
  }
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// An exception thrown while serialising becomes a failure, so saving reports it instead of
// throwing.
Result<std::string> encode_profile_file(const GamingProfile& profile) {
  try {
    return to_json(profile).dump(2);
  } catch (const std::exception& e) {
    return fail(std::string("Could not encode the graphics profile: ") + e.what());
  }
}

// A missing, oversized, unparsable or undecodable profile file silently keeps the defaults; the
// only error returned comes from gaming_profile_state when the config root is unavailable.
Result<GamingProfileState> gaming_profile() {
  GamingProfile profile = default_gaming_profile();
  if (auto path = gaming_config_path()) {
    if (auto text = host::read_file(*path, kProfileSizeLimit)) {
      // With exceptions turned off, bad JSON gives a discarded value instead of throwing.
      auto json = Json::parse(*text, nullptr, false);
      if (!json.is_discarded()) {
        if (auto stored = decode_profile(json)) {
          profile = *stored;
          // A stored profile that decodes but breaks a rule is repaired one field at a time; for
          // example fpsLimit 500 becomes 0 while the other four fields are kept.
          if (!known_detail(profile.overlay_detail)) profile.overlay_detail = "standard";
          if (profile.fps_limit < kMinFpsLimit || profile.fps_limit > kMaxFpsLimit) profile.fps_limit = 0;
        }
      }
    }
  }
  return gaming_profile_state(profile);
}

Result<GamingProfileState> save_gaming_profile(const GamingProfile& profile) {
  // Every check runs before anything is written, so a rejected profile leaves both files as they
  // were.
  if (!known_detail(profile.overlay_detail)) {
    return fail("Overlay detail must be minimal, standard, or full.");
  }
  if (!valid_fps_limit(profile.fps_limit)) {
    return fail("Frame limit must be 0 or between " + std::to_string(kMinFpsLimit) + " and " +
                std::to_string(kMaxFpsLimit) + " FPS.");
  }
  if (profile.overlay && !host::has_command("mangohud")) {
    return fail("MangoHud is not installed. Install mangohud before enabling the overlay.");
  }
  // The frame limit and VSync are written only to MangoHud.conf, so without the overlay they would
  // have no effect.
  if (!profile.overlay && (profile.fps_limit != 0 || profile.vsync)) {
    return fail("Frame limiting and VSync require the MangoHud overlay.");
  }
  if (profile.gamemode && !host::has_command("gamemoderun")) {
    return fail("GameMode is not installed. Install gamemode before enabling it.");
  }

  auto root = host::config_root();
  if (!root) return fail(root.error());
  std::error_code ec;
  fs::create_directories(*root, ec);
  if (ec) return fail("Could not create " + root->string() + ": " + host::system_error(ec.value()));

  // Both files are replaced through a temporary file and a rename, so a crash or a full
  // disk leaves the previous file whole rather than a truncated one.
  fs::path conf = *root / kMangoHudFile;
  // MangoHud.conf goes first; if graphics.json then fails, the new overlay file is left beside the
  // previous profile.
  if (auto written = host::write_file_atomic(conf, render_mangohud_config(profile)); !written) {
    return fail("Could not write " + conf.string() + ": " + written.error());
  }
  auto encoded = encode_profile_file(profile);
  if (!encoded) return fail(encoded.error());
  if (auto saved = host::write_file_atomic(*root / kProfileFile, *encoded); !saved) {
    return fail("Could not save the graphics profile: " + saved.error());
  }
  return gaming_profile_state(profile);
}

// Wine counts as present when either wine or wine64 is found; the GeForce NOW flag comes from the
// flatpak query in geforce_now_installed.
GamingStack gaming_stack() {
  GamingStack stack;
  stack.steam = host::has_command("steam");
  stack.mangohud = host::has_command("mangohud");
  stack.gamemode = host::has_command("gamemoderun");
  stack.geforce_now = geforce_now_installed();
  stack.wine = host::has_command("wine") || host::has_command("wine64");
  return stack;
}

// These keys match what decode_profile reads, so the output of encode_profile_file decodes back to
// the same profile.
Json to_json(const GamingProfile& profile) {
  Json j = Json::object();
  j["overlay"] = profile.overlay;
  j["overlayDetail"] = profile.overlay_detail;
  j["fpsLimit"] = profile.fps_limit;
  j["vsync"] = profile.vsync;
  j["gamemode"] = profile.gamemode;
  return j;
}

Json to_json(const GamingProfileState& state) {
  Json j = Json::object();
  j["profile"] = to_json(state.profile);
  j["configPath"] = state.config_path;
  j["launchOptions"] = state.launch_options;
  j["mangohudAvailable"] = state.mangohud_available;
  j["gamemodeAvailable"] = state.gamemode_available;
  return j;
}

Json to_json(const GamingStack& stack) {
  Json j = Json::object();
  j["steam"] = stack.steam;
  j["mangohud"] = stack.mangohud;
  j["gamemode"] = stack.gamemode;
  j["geforceNow"] = stack.geforce_now;
  j["wine"] = stack.wine;
  return j;
}

}  // namespace rig
