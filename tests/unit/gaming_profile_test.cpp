/*
 * Tests the gaming profile code end to end: rendering MangoHud.conf, building Steam launch
 * options, loading and normalising a stored graphics.json, validating and saving both files,
 * decoding a profile from JSON, the router's save command and the gaming-stack probe. Each test
 * builds a Machine, which puts chosen fake tools on PATH and points XDG_CONFIG_HOME at a scratch
 * directory, then calls the profile functions and reads back the files under quorvanel-rig. Tool
 * availability feeds both the default profile and the save checks, so each case picks which of
 * mangohud and gamemoderun exist.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "gaming/profile.hpp"
#include "host/process.hpp"
#include "lib/router.hpp"
#include "bounded_wait.hpp"
#include "rig_test.hpp"

namespace fs = std::filesystem;

namespace rig {
namespace {

using test::FakeTools;
using test::TempDir;

// Builds a profile field by field; the detail is copied as given, so invalid details such as
// "Standard" or "" reach the validation under test.
GamingProfile make(bool overlay, const char* detail, std::uint32_t limit, bool vsync, bool gamemode) {
  GamingProfile p;
  p.overlay = overlay;
  p.overlay_detail = detail;
  p.fps_limit = limit;
  p.vsync = vsync;
  p.gamemode = gamemode;
  return p;
}

// A machine whose PATH holds only the chosen gaming tools and whose configuration
// directory is a scratch directory.
struct Machine {
  // The tools only appear on PATH if scripted here, so a false flag makes that tool count as not
  // installed.
  explicit Machine(bool mangohud, bool gamemode) : tools({"flatpak"}) {
    if (mangohud) tools.script("mangohud", "exit 0");
    if (gamemode) tools.script("gamemoderun", "exit 0");
    tools.env().set("XDG_CONFIG_HOME", home.path().string());
  }
  fs::path dir() const { return home.path() / "quorvanel-rig"; }
  fs::path conf() const { return dir() / "MangoHud.conf"; }
  fs::path json() const { return dir() / "graphics.json"; }
  // Sorted names, so comparisons against {"MangoHud.conf", "graphics.json"} catch a leftover
  // temporary file as an extra entry; a missing directory gives an empty list through the error
  // code.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir home;
  FakeTools tools;
};

// Counts newlines, so a text whose last line has no newline is one short; every rendered config
// ends in a newline, making this the line count.
size_t line_count(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Twelve lines: the header, five fixed style lines, fps_limit and vsync, then the four minimal
// items ending in cpu_stats.
TEST(MangoHudConfig, MinimalWithLimitAndVsyncIsTheTwelveLineFile) {
  EXPECT_EQ(render_mangohud_config(make(true, "minimal", 144, true, false)),
            "# Managed by Quorvanel Ziv. Saving the Graphics profile replaces this file.\n"
            "position=top-left\n"
            "font_size=14\n"
            "background_alpha=0.38\n"
            "round_corners=8\n"
            "text_outline\n"
            "fps_limit=144\n"
            "vsync=1\n"
            "fps\nframe_timing\ngpu_stats\ncpu_stats\n");
}

// The counts show a limit of 0 drops the fps_limit line: minimal with 0 is 12 - 1 = 11, standard
// goes 16 to 15 and full 23 to 22.
TEST(MangoHudConfig, LinesFollowDetailLimitAndVsync) {
  struct Case {
    const char* detail;
    std::uint32_t limit;
    size_t lines;
    const char* last;
  };
  const Case cases[] = {
      {"minimal", 0, 11, "cpu_stats"}, {"standard", 60, 16, "gpu_clock"}, {"standard", 0, 15, "gpu_clock"},
      {"full", 240, 23, "arch"},       {"full", 0, 22, "arch"},
      {"ultra", 0, 15, "gpu_clock"},  // an unknown detail renders as standard
  };
  for (const auto& c : cases) {
    std::string text = render_mangohud_config(make(true, c.detail, c.limit, false, false));
    EXPECT_EQ(line_count(text), c.lines) << c.detail << " " << c.limit;
    EXPECT_TRUE(text.ends_with(std::string("\n") + c.last + "\n")) << text;
    // VSync is always written; false renders as 0 rather than being left out.
    EXPECT_NE(text.find("\nvsync=0\n"), std::string::npos);
    // With a limit, the first fps_limit= must be the line with that exact value; with 0 there must
    // be none.
    EXPECT_EQ(text.find("fps_limit="), c.limit ? text.find("fps_limit=" + std::to_string(c.limit) + "\n")
                                               : std::string::npos);
  }
}

// Order is the env assignment, mangohud, gamemoderun, %command%; turning the overlay off drops
// both the assignment and mangohud.
TEST(LaunchOptions, PartsFollowOverlayAndGameMode) {
  const std::string path = "/home/u/.config/quorvanel-rig/MangoHud.conf";
  EXPECT_EQ(launch_options(make(true, "full", 0, false, true), path),
            "env MANGOHUD_CONFIGFILE=\"" + path + "\" mangohud gamemoderun %command%");
  EXPECT_EQ(launch_options(make(true, "full", 0, false, false), path),
            "env MANGOHUD_CONFIGFILE=\"" + path + "\" mangohud %command%");
  EXPECT_EQ(launch_options(make(false, "full", 0, false, true), path), "gamemoderun %command%");
  EXPECT_EQ(launch_options(make(false, "full", 0, false, false), path), "%command%");
}

TEST(LaunchOptions, AShellReadsBackEveryPathUnchanged) {
  // Steam runs the line through a shell with %command% replaced by the game's command; here
  // the "game" prints the variable that MangoHud would read, and the tools pass it through.
  FakeTools tools(FakeTools::kNone);
  // Each fake wrapper execs its arguments, so the variable set by env reaches the printing command
  // unchanged.
  tools.script("mangohud", "exec \"$@\"");
  tools.script("gamemoderun", "exec \"$@\"");
  tools.env().set("PATH", tools.bin().string() + ":/usr/bin:/bin");
  const std::string game = "/bin/sh -c 'printf %s \"$MANGOHUD_CONFIGFILE\"'";
  for (const std::string home : {"/home/plain user", "/home/a\"b", "/home/$HOME", "/home/back`tick`", "/home/x\\y",
                                 "/home/it's \"$(id)\"", "/home/'\\''"}) {
    const std::string path = home + "/.config/quorvanel-rig/MangoHud.conf";
    std::string line = launch_options(make(true, "full", 0, false, true), path);
    if (home.find_first_of("\"$`\\") == std::string::npos) {
      // Nothing a shell reads inside double quotes: the plain form, byte for byte.
      EXPECT_EQ(line, "env MANGOHUD_CONFIGFILE=\"" + path + "\" mangohud gamemoderun %command%");
    }
    // Nine is the length of "%command%", which is replaced the way Steam substitutes the game's
    // command.
    line.replace(line.find("%command%"), 9, game);
    // The shell must print the path byte for byte, so any quoting launch_options adds must undo
    // itself, including for "$(id)" and the quote-escape sequence.
    auto out = host::command_output("/bin/sh", {"-c", line});
    ASSERT_TRUE(out.has_value()) << line << ": " << out.error();
    EXPECT_EQ(*out, path) << line;
  }
}

// With mangohud present and gamemoderun absent, the default has the overlay on at standard detail,
// no limit, VSync and GameMode off, and launch options naming only mangohud.
TEST(GamingProfileLoad, WithoutAFileTheDefaultFollowsTheInstalledTools) {
  Machine m(/*mangohud=*/true, /*gamemode=*/false);
  auto state = gaming_profile();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(to_json(*state).dump(),
            Json({{"profile",
                   {{"overlay", true}, {"overlayDetail", "standard"}, {"fpsLimit", 0}, {"vsync", false},
                    {"gamemode", false}}},
                  {"configPath", m.conf().string()},
                  {"launchOptions", "env MANGOHUD_CONFIGFILE=\"" + m.conf().string() + "\" mangohud %command%"},
                  {"mangohudAvailable", true},
                  {"gamemodeAvailable", false}})
                .dump());
  EXPECT_FALSE(fs::exists(m.dir()));  // loading writes nothing
}

// Cases in order: a valid file is used as is; an unknown detail becomes standard but keeps a valid
// limit; "Full" is case-sensitive, so it becomes standard, and 20 is under 30, so the limit
// becomes 0; 241 is over 240 and also becomes 0, while extra keys and surrounding whitespace are
// accepted. A missing key, a string or negative limit, trailing text, a non-JSON file or an empty
// file discard the whole file for the default.
TEST(GamingProfileLoad, StoredFilesAreNormalisedOrReplacedByTheDefault) {
  // With neither tool installed the default is overlay off and GameMode off, so a stored
  // profile with both on shows that the file was used.
  const char* keep = R"("overlay": true, "vsync": true, "gamemode": true)";
  struct Case {
    std::string text;
    bool from_file;
    const char* detail;
    std::uint32_t limit;
  };
  const Case cases[] = {
      {std::string("{") + keep + R"(, "overlayDetail": "full", "fpsLimit": 240})", true, "full", 240},
      {std::string("{") + keep + R"(, "overlayDetail": "ultra", "fpsLimit": 30})", true, "standard", 30},
      {std::string("{") + keep + R"(, "overlayDetail": "Full", "fpsLimit": 20})", true, "standard", 0},
      {std::string("\n {") + keep + R"(, "overlayDetail": "minimal", "fpsLimit": 241, "extra": 1}  )", true,
       "minimal", 0},
      {R"({"overlay": true, "gamemode": true, "overlayDetail": "full", "fpsLimit": 60})", false, "standard", 0},
      {std::string("{") + keep + R"(, "overlayDetail": "full", "fpsLimit": "60"})", false, "standard", 0},
      {std::string("{") + keep + R"(, "overlayDetail": "full", "fpsLimit": -1})", false, "standard", 0},
      {std::string("{") + keep + R"(, "overlayDetail": "full", "fpsLimit": 60} x)", false, "standard", 0},
      {"overlay=true", false, "standard", 0},
      {"", false, "standard", 0},
  };
  for (const auto& c : cases) {
    Machine m(false, false);
    m.home.write("quorvanel-rig/graphics.json", c.text);
    auto state = gaming_profile();
    ASSERT_TRUE(state) << c.text;
    EXPECT_EQ(state->profile.overlay, c.from_file) << c.text;
    EXPECT_EQ(state->profile.vsync, c.from_file) << c.text;
    EXPECT_EQ(state->profile.gamemode, c.from_file) << c.text;
    EXPECT_EQ(state->profile.overlay_detail, c.detail) << c.text;
    EXPECT_EQ(state->profile.fps_limit, c.limit) << c.text;
    // Loading never rewrites graphics.json, even when it normalised the values.
    EXPECT_EQ(host::read_file(m.json(), test::kReadBackLimit), c.text);  // left untouched
  }
}

// Only with both XDG_CONFIG_HOME and HOME unset does loading fail, and then with the same message
// host::config_root gives.
TEST(GamingProfileLoad, FailsOnlyWhenThereIsNoConfigurationDirectory) {
  Machine m(false, false);
  m.tools.env().unset("XDG_CONFIG_HOME");
  m.tools.env().unset("HOME");
  auto state = gaming_profile();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), host::config_root().error());
}

// expect_returns bounds the call so that a read blocking on a FIFO with no writer fails the test
// instead of hanging it.
TEST(GamingProfileLoad, AFifoInPlaceOfTheFileGivesTheDefault) {
  Machine m(false, false);
  fs::create_directories(m.dir());
  ASSERT_EQ(::mkfifo(m.json().c_str(), 0644), 0);
  Result<GamingProfileState> state = fail("not read");
  test::expect_returns("gaming_profile with a FIFO for its file", [&] { state = gaming_profile(); });
  ASSERT_TRUE(state) << state.error();
  EXPECT_FALSE(state->profile.overlay);
  EXPECT_EQ(state->profile.overlay_detail, "standard");
}

// Checks run in this order: detail spelling, limit range, limit or VSync without the overlay, then
// GameMode installed; no case may create the configuration directory.
TEST(GamingProfileSave, RefusedProfilesTouchNoFile) {
  struct Case {
    GamingProfile profile;
    bool gamemode_installed;
    const char* message;
  };
  const Case cases[] = {
      {make(true, "Standard", 0, false, false), true, "Overlay detail must be minimal, standard, or full."},
      {make(true, "", 0, false, false), true, "Overlay detail must be minimal, standard, or full."},
      {make(true, "full", 25, false, false), true, "Frame limit must be 0 or between 30 and 240 FPS."},
      {make(true, "full", 241, false, false), true, "Frame limit must be 0 or between 30 and 240 FPS."},
      {make(false, "minimal", 60, false, false), true, "Frame limiting and VSync require the MangoHud overlay."},
      {make(false, "minimal", 0, true, false), true, "Frame limiting and VSync require the MangoHud overlay."},
      // The overlay rule comes before the GameMode check.
      {make(false, "minimal", 60, false, true), false, "Frame limiting and VSync require the MangoHud overlay."},
      {make(true, "minimal", 0, false, true), false, "GameMode is not installed. Install gamemode before enabling it."},
  };
  for (const auto& c : cases) {
    Machine m(true, c.gamemode_installed);
    auto saved = save_gaming_profile(c.profile);
    ASSERT_FALSE(saved) << c.message;
    EXPECT_EQ(saved.error(), c.message);
    EXPECT_FALSE(fs::exists(m.dir())) << c.message;
  }
  // The overlay needs mangohud installed, checked separately from the table because every table
  // Machine has mangohud.
  Machine without_mangohud(false, true);
  auto saved = save_gaming_profile(make(true, "full", 0, false, false));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "MangoHud is not installed. Install mangohud before enabling the overlay.");
}

// graphics.json is written with two-space indentation, keys in this order and no trailing newline;
// MangoHud.conf matches render_mangohud_config of the returned profile.
TEST(GamingProfileSave, WritesBothFilesAndReadsBack) {
  Machine m(true, true);
  auto saved = save_gaming_profile(make(true, "minimal", 144, true, true));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(host::read_file(m.json(), test::kReadBackLimit),
            "{\n  \"overlay\": true,\n  \"overlayDetail\": \"minimal\",\n  \"fpsLimit\": 144,\n"
            "  \"vsync\": true,\n  \"gamemode\": true\n}");
  EXPECT_EQ(host::read_file(m.conf(), test::kReadBackLimit), render_mangohud_config(saved->profile));
  EXPECT_EQ(line_count(*host::read_file(m.conf(), test::kReadBackLimit)), 12u);
  EXPECT_EQ(saved->launch_options,
            "env MANGOHUD_CONFIGFILE=\"" + m.conf().string() + "\" mangohud gamemoderun %command%");
  EXPECT_EQ(m.files(), (std::vector<std::string>{"MangoHud.conf", "graphics.json"}));

  auto loaded = gaming_profile();
  ASSERT_TRUE(loaded);
  // Loading the saved files gives back exactly what save returned.
  EXPECT_EQ(to_json(*loaded), to_json(*saved));

  // Limits at both ends are accepted; with the overlay off the file is still rewritten.
  ASSERT_TRUE(save_gaming_profile(make(true, "full", 30, false, false)));
  ASSERT_TRUE(save_gaming_profile(make(true, "full", 240, false, false)));
  // Fifteen lines is the standard render with no limit and vsync=0, so MangoHud.conf is still
  // replaced with the overlay off.
  auto off = save_gaming_profile(make(false, "standard", 0, false, false));
  ASSERT_TRUE(off);
  EXPECT_EQ(off->launch_options, "%command%");
  EXPECT_EQ(line_count(*host::read_file(m.conf(), test::kReadBackLimit)), 15u);
}

// The three blocks pin the write order: the directory is made first, MangoHud.conf is replaced
// next, graphics.json last, and nothing already written is rolled back.
TEST(GamingProfileSave, FailedWritesKeepWhatWasThere) {
  const auto profile = make(true, "full", 60, false, false);
  {
    // MangoHud.conf cannot be replaced: graphics.json keeps its old content.
    Machine m(true, false);
    m.home.write("quorvanel-rig/graphics.json", "old");
    // A non-empty directory at the target path makes replacing the file fail with error 21.
    fs::create_directories(m.conf() / "blocker");
    auto saved = save_gaming_profile(profile);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not write " + m.conf().string() + ": Is a directory (os error 21)");
    EXPECT_EQ(host::read_file(m.json(), test::kReadBackLimit), "old");
    EXPECT_EQ(m.files(), (std::vector<std::string>{"MangoHud.conf", "graphics.json"}));  // no temp file left
  }
  {
    // graphics.json cannot be replaced: the new MangoHud.conf stays beside it.
    Machine m(true, false);
    m.home.write("quorvanel-rig/MangoHud.conf", "old");
    // MangoHud.conf is already replaced when graphics.json fails, so it holds the new profile's
    // render.
    fs::create_directories(m.json() / "blocker");
    auto saved = save_gaming_profile(profile);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not save the graphics profile: Is a directory (os error 21)");
    EXPECT_EQ(host::read_file(m.conf(), test::kReadBackLimit), render_mangohud_config(profile));
    EXPECT_EQ(m.files(), (std::vector<std::string>{"MangoHud.conf", "graphics.json"}));
  }
  {
    // The configuration directory cannot be created.
    Machine m(true, false);
    // A plain file named quorvanel-rig stops directory creation, and the file is left as it was.
    m.home.write("quorvanel-rig", "a file in the way");
    auto saved = save_gaming_profile(profile);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Could not create " + m.dir().string() + ": ")) << saved.error();
    EXPECT_EQ(host::read_file(m.dir(), test::kReadBackLimit), "a file in the way");
  }
}

// Decoding checks only keys and types; detail and range rules belong to saving, so "x" and
// 4294967295 decode.
TEST(GamingProfileDecode, AllFiveKeysWithTheirTypesAreRequired) {
  const Json good = {{"overlay", true}, {"overlayDetail", "full"}, {"fpsLimit", 60}, {"vsync", false},
                     {"gamemode", false}, {"unknown", "ignored"}};
  ASSERT_TRUE(decode_profile(good));
  EXPECT_EQ(to_json(*decode_profile(good)), Json::parse(R"({"overlay":true,"overlayDetail":"full",
            "fpsLimit":60,"vsync":false,"gamemode":false})"));

  struct Case {
    const char* key;
    Json value;  // null: the key is removed
  };
  // fpsLimit must be a non-negative integer that fits in 32 bits: 2^32 = 4294967296 fails, as do
  // 60.0 and "60".
  const Case cases[] = {
      {"overlay", nullptr}, {"overlay", 1},        {"overlayDetail", 3},     {"fpsLimit", -1},
      {"fpsLimit", 60.0},   {"fpsLimit", "60"},    {"fpsLimit", 4294967296}, {"vsync", nullptr},
      {"vsync", "false"},   {"gamemode", nullptr},
  };
  for (const auto& c : cases) {
    Json bad = good;
    // A null value in the table means the key is erased instead of set.
    if (c.value.is_null()) bad.erase(c.key);
    else bad[c.key] = c.value;
    auto decoded = decode_profile(bad);
    ASSERT_FALSE(decoded) << bad.dump();
    // Each error must name the offending key in backticks.
    EXPECT_NE(decoded.error().find(std::string("`") + c.key + "`"), std::string::npos) << decoded.error();
  }
  EXPECT_TRUE(decode_profile(Json{{"overlay", true}, {"overlayDetail", "x"}, {"fpsLimit", 4294967295u},
                                  {"vsync", false}, {"gamemode", false}}));
}

// The router decodes the profile before saving, so a missing vsync is reported as an invalid
// argument and no directory is created.
TEST(GamingProfileCommands, RouterRejectsABadProfileBeforeTouchingFiles) {
  Machine m(true, false);
  LiveState live;
  auto reply = route("save_gaming_profile",
                     Json::parse(R"({"profile":{"overlay":true,"overlayDetail":"full","fpsLimit":0,"gamemode":false}})"),
                     live);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->body,
            "Invalid argument `profile` for command `save_gaming_profile`: the key `vsync` is missing");
  EXPECT_FALSE(fs::exists(m.dir()));

  reply = route("save_gaming_profile",
                Json::parse(R"({"profile":{"overlay":true,"overlayDetail":"minimal","fpsLimit":144,"vsync":true,
                               "gamemode":false}})"),
                live);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok) << reply->body;
  // A successful save returns the profile state with its five keys in this order.
  EXPECT_EQ(test::object_keys(reply->body),
            (std::vector<std::string>{"profile", "configPath", "launchOptions", "mangohudAvailable",
                                      "gamemodeAvailable"}));
  EXPECT_EQ(line_count(*host::read_file(m.conf(), test::kReadBackLimit)), 12u);
}

// gamemoderun stands for GameMode and wine64 or wine for Wine; GeForce Now follows the fake
// flatpak exiting 0 when called with "info".
TEST(GamingStack, ReportsEachTool) {
  {
    FakeTools tools({"flatpak"});
    EXPECT_EQ(to_json(gaming_stack()).dump(),
              R"({"steam":false,"mangohud":false,"gamemode":false,"geforceNow":false,"wine":false})");
  }
  {
    FakeTools tools({"flatpak"});
    for (const char* tool : {"steam", "mangohud", "gamemoderun", "wine64"}) tools.script(tool, "exit 0");
    tools.exit_code("flatpak", 0, "info");
    EXPECT_EQ(to_json(gaming_stack()).dump(),
              R"({"steam":true,"mangohud":true,"gamemode":true,"geforceNow":true,"wine":true})");
  }
  {
    FakeTools tools({"flatpak"});
    // With flatpak gone, GeForce Now reads false while Wine is still found through plain wine.
    tools.remove("flatpak");
    tools.script("wine", "exit 0");
    auto stack = gaming_stack();
    EXPECT_TRUE(stack.wine);
    EXPECT_FALSE(stack.geforce_now);
  }
}

}  // namespace
}  // namespace rig
