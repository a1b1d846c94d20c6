/*
 * Tests how the Steam game list is built from text files under HOME. Library folders come from the
 * folder file in each root, each library's appmanifest files are parsed key by key, repeated
 * libraries and repeated appids are dropped, and the games are sorted by their lower-cased names.
 * The parsing and comparison helpers are first checked on inline text. The SteamLibrary fixture
 * then builds a scratch home, and later tests reshape it to cover FIFOs, files past
 * kSteamFileLimit and a missing root.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "gaming/steam.hpp"
#include "host/process.hpp"
#include "lib/router.hpp"
#include "bounded_wait.hpp"
#include "rig_test.hpp"
#include "work_meter.hpp"

namespace fs = std::filesystem;

namespace rig {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The UserConfig block follows the given entries, so the parser always meets a nested block after
// the keys under test.
std::string manifest(const std::string& entries) {
  return "\"AppState\"\n{\n" + entries + "\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n}\n";
}

// The text mixes CRLF and LF line endings and space-indented lines, and it puts a nested manifest
// key ahead of the top-level one.
TEST(SteamFiles, AcfValueTakesTheFirstLineWithTheKey) {
  const std::string text =
      "\"AppState\"\r\n{\r\n"
      "\t\"appid\"\t\t\"620\"\r\n"
      "  \"name\"  \"Portal 2\"  \r\n"
      "\t\"InstalledDepots\"\n\t{\n\t\t\"621\"\n\t\t{\n\t\t\t\"manifest\"\t\t\"77\"\n\t\t}\n\t}\n"
      "\t\"manifest\"\t\t\"99\"\n"
      "\t\"path\"\t\t\"C:\\\\Games\"\n"
      "\t\"quoted\"\t\t\"say \\\"hi\\\"\"\n"
      "\t\"name2\"\t\t\"Quote \\\"Q\\\" Game\"\n"
      "\t\"lines\"\t\t\"a\\nb\\tc\\\\n\\q\"\n"
      "\t\"back\\\\slash\"\t\t\"ends in \\\\\"\n"
      "\t\"empty\"\t\t\"\"\n"
      "\t\"short\"\n"
      "x \"late\" \"no\"\n";
  // A nullopt value means the key is treated as absent, not as present and empty.
  struct Case {
    const char* key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"appid", "620"},
      {"name", "Portal 2"},
      {"manifest", "77"},         // the first line wins, whatever block it is in
      {"path", "C:\\Games"},      // Steam's escapes are undone
      {"quoted", "say \"hi\""},
      {"name2", "Quote \"Q\" Game"},
      {"lines", "a\nb\tc\\n\\q"},  // an escaped backslash before n; an unknown escape stays
      {"back\\slash", "ends in \\"},
      {"empty", ""},
      {"Name", std::nullopt},     // keys are case-sensitive
      {"short", std::nullopt},    // a key without a value
      {"late", std::nullopt},     // lines must begin with a quote
      {"AppState", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(acf_value(text, c.key), c.value) << c.key;
}

// Only lines whose key is exactly "path" and which carry a value count. The CR after /mnt/games is
// dropped, and the repeated path is kept for the caller to deal with.
TEST(SteamFiles, LibraryPathsKeepsFileOrderAndRepeats) {
  const std::string vdf =
      "\"libraryfolders\"\n{\n"
      "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/u/.local/share/Steam\"\n\t\t\"label\"\t\t\"\"\n\t}\n"
      "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/mnt/games\"\r\n\t}\n"
      "\t\t\"Path\"\t\t\"/not/this\"\n"
      "\t\t\"pathx\"\t\t\"/nor/this\"\n"
      "\t\t\"path\"\n"
      "\t\t\"path\"\t\t\"/mnt/games\"\n}\n";
  EXPECT_EQ(library_paths(vdf),
            (std::vector<std::string>{"/home/u/.local/share/Steam", "/mnt/games", "/mnt/games"}));
  EXPECT_TRUE(library_paths("").empty());
}

// Trailing slashes, doubled slashes and "." components do not matter. Case, relative against
// absolute and ".." do, and "./games" differs from "games".
TEST(SteamFiles, PathsCompareByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/mnt/games", "/mnt/games/", true},   {"/mnt/games", "/mnt//games", true},
      {"/mnt/./games", "/mnt/games", true},  {"/mnt/games", "/mnt/Games", false},
      {"/mnt/games", "mnt/games", false},    {"/mnt/games/..", "/mnt", false},
      {"./games", "games", false},           {"/", "//", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(SteamFiles, NamesSortByUnicodeLowerCase) {
  // The result is UTF-32. İ lowers to i followed by a combining dot (U+0307), and the capital
  // sigma becomes σ even at the end of a word.
  EXPECT_EQ(lower_case("ÖTZI İ ΟΔΟΣ ΣΑ"), U"ötzi i\u0307 οδος σα");
  // Plain byte or ASCII-only ordering would put "Ötzi" first.
  EXPECT_TRUE(name_before("öa", "Ötzi"));
  EXPECT_TRUE(name_before("alpha", "Beta"));
  EXPECT_TRUE(name_before("Beta", "gamma"));
  EXPECT_TRUE(name_before("Half", "half-life"));  // a prefix comes first
  // Names that are equal once lower-cased are not ordered either way.
  EXPECT_FALSE(name_before("ALPHA", "alpha"));
  EXPECT_FALSE(name_before("alpha", "ALPHA"));
}

// A home with ~/.steam/steam linking to ~/.local/share/Steam and a second library that the
// folder file names several times.
class SteamLibrary : public ::testing::Test {
 protected:
  // HOME points at the scratch directory, and ~/.steam/steam is a relative link to
  // ~/.local/share/Steam. The folder file names the main root, the second library twice (the
  // second time with a trailing slash) and a path that does not exist.
  void SetUp() override {
    env.set("HOME", home.path().string());
    fs::create_directories(home.path() / ".steam");
    fs::create_directory_symlink("../.local/share/Steam", home.path() / ".steam/steam");
    std::string lib2 = (home.path() / "games").string();
    home.write(".local/share/Steam/steamapps/libraryfolders.vdf",
               "\"libraryfolders\"\n{\n"
               "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + (home.path() / ".local/share/Steam").string() + "\"\n\t}\n"
               "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + lib2 + "\"\n\t}\n"
               "\t\"2\"\n\t{\n\t\t\"path\"\t\t\"" + lib2 + "/\"\n\t}\n"
               "\t\"3\"\n\t{\n\t\t\"path\"\t\t\"/nonexistent/library\"\n\t}\n}\n");
    const std::string apps = ".local/share/Steam/steamapps/";
    // The size needs more than 32 bits.
    home.write(apps + "appmanifest_10.acf",
               manifest("\t\"appid\"\t\t\"10\"\n\t\"name\"\t\t\"Counter-Strike\"\n\t\"installdir\"\t\t\"CS\"\n"
                        "\t\"SizeOnDisk\"\t\t\"123456789012\"\n\t\"LastPlayed\"\t\t\"0\"\n"));
    // A manifest without a name is left out of the list.
    home.write(apps + "appmanifest_20.acf", manifest("\t\"appid\"\t\t\"20\"\n\t\"installdir\"\t\t\"NoName\"\n"));
    // "12x" is not a number, so the size is null; "+5" is read as 5.
    home.write(apps + "appmanifest_30.acf",
               manifest("\t\"appid\"\t\t\"30\"\n\t\"name\"\t\t\"beta\"\n\t\"SizeOnDisk\"\t\t\"12x\"\n"
                        "\t\"LastPlayed\"\t\t\"+5\"\n"));
    // A size of -1 and a LastPlayed of 2^64 are both out of range and become null.
    home.write(apps + "appmanifest_31.acf",
               manifest("\t\"appid\"\t\t\"31\"\n\t\"name\"\t\t\"Proton 9.0\"\n\t\"SizeOnDisk\"\t\t\"-1\"\n"
                        "\t\"LastPlayed\"\t\t\"18446744073709551616\"\n"));
    // The .bak file, the upper-case .ACF file, the name with invalid UTF-8 and the non-manifest
    // file are all skipped.
    home.write(apps + "appmanifest_50.acf.bak", manifest("\t\"appid\"\t\t\"50\"\n\t\"name\"\t\t\"Backup\"\n"));
    home.write(apps + "appmanifest_60.ACF", manifest("\t\"appid\"\t\t\"60\"\n\t\"name\"\t\t\"Caps\"\n"));
    home.write(apps + "appmanifest_70.acf", manifest("\t\"appid\"\t\t\"70\"\n\t\"name\"\t\t\"Bad \xff\xfe\"\n"));
    home.write(apps + "notes.txt", "appmanifest");
    // Appid 10 also lives in the main root, which is read first, so this copy is the one dropped.
    home.write("games/steamapps/appmanifest_10.acf",
               manifest("\t\"appid\"\t\t\"10\"\n\t\"name\"\t\t\"Shadowed copy\"\n"));
    home.write("games/steamapps/appmanifest_40.acf",
               manifest("\t\"appid\"\t\t\"40\"\n\t\"name\"\t\t\"Alpha\"\n\t\"installdir\"\t\t\"alpha \\\\ dir\"\n"
                        "\t\"SizeOnDisk\"\t\t\"18446744073709551615\"\n\t\"LastPlayed\"\t\t\"1700000000\"\n"));
  }
  TempDir home;
  // Declared after home, so it is destroyed first and restores HOME before the directory is
  // removed.
  ScopedEnv env;
};

TEST_F(SteamLibrary, ListsEachInstalledGameOnceSortedByName) {
  Json list = Json::array();
  for (const auto& game : steam_games()) list.push_back(to_json(game));
  // Sorting is by lower-cased name, so beta falls between Alpha and Counter-Strike. A missing
  // installdir becomes an empty string, and a bad number becomes null.
  EXPECT_EQ(list, Json::parse(R"([
    {"appid":"40","name":"Alpha","installdir":"alpha \\ dir","sizeOnDisk":18446744073709551615,"lastPlayed":1700000000},
    {"appid":"30","name":"beta","installdir":"","sizeOnDisk":null,"lastPlayed":5},
    {"appid":"10","name":"Counter-Strike","installdir":"CS","sizeOnDisk":123456789012,"lastPlayed":0},
    {"appid":"31","name":"Proton 9.0","installdir":"","sizeOnDisk":null,"lastPlayed":null}
  ])")) << list.dump(1);
}

TEST_F(SteamLibrary, CommandRepliesWithTheListOrAnEmptyOne) {
  LiveState live;
  auto reply = route("steam_games", Json::object(), live);
  ASSERT_TRUE(reply && reply->ok);
  auto list = Json::parse(reply->body);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(test::object_keys(list[0].dump()),
            (std::vector<std::string>{"appid", "name", "installdir", "sizeOnDisk", "lastPlayed"}));

  // With HOME unset the command still succeeds, with an empty list as its body.
  env.unset("HOME");
  reply = route("steam_games", Json::object(), live);
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(reply->body, "[]");

  TempDir empty;
  env.set("HOME", empty.path().string());
  EXPECT_TRUE(steam_games().empty());
}

TEST_F(SteamLibrary, AQuotedNameReadsBackWhole) {
  // A manifest as Steam writes it, with a quote and a backslash in the game's name.
  auto text = host::read_file(fs::path(RIG_FIXTURES_DIR) / "steam/appmanifest_2495100.acf", kSteamFileLimit);
  ASSERT_TRUE(text.has_value());
  home.write(".local/share/Steam/steamapps/appmanifest_2495100.acf", *text);
  auto games = steam_games();
  auto found = std::find_if(games.begin(), games.end(), [](const SteamGame& g) { return g.appid == "2495100"; });
  ASSERT_NE(found, games.end());
  EXPECT_EQ(found->name, "Quote \"Q\" Game: Back\\Slash Edition");
  EXPECT_EQ(found->installdir, "Quote Q Game");
  // 2147483648 is 2^31, so the parsed size has to be wider than a signed 32-bit value.
  EXPECT_EQ(found->size_on_disk, 2147483648u);
  EXPECT_EQ(found->last_played, 1767312000u);
}

TEST_F(SteamLibrary, FifosAreSkippedWithoutWaiting) {
  // Neither a FIFO manifest nor a FIFO folder file may hold the command.
  const fs::path apps = home.path() / ".local/share/Steam/steamapps";
  ASSERT_EQ(::mkfifo((apps / "appmanifest_80.acf").c_str(), 0644), 0);
  fs::create_directories(home.path() / "fifo-root/steamapps");
  fs::remove(home.path() / ".steam/steam");
  // ~/.steam/steam now leads to a root whose folder file is a FIFO. The count stays at 4 because
  // the ~/.local/share/Steam root still supplies the same libraries and games.
  fs::create_directory_symlink(home.path() / "fifo-root", home.path() / ".steam/steam");
  ASSERT_EQ(::mkfifo((home.path() / "fifo-root/steamapps/libraryfolders.vdf").c_str(), 0644), 0);
  std::vector<SteamGame> games;
  // Fails if the scan does not return within the helper's bounded wait, which catches an open that
  // blocks waiting for a writer.
  test::expect_returns("steam_games with FIFOs", [&] { games = steam_games(); });
  EXPECT_EQ(games.size(), 4u);
}

// Shared game drives are often writable by every user: a huge file must not end the app.
TEST_F(SteamLibrary, FilesOverTheLimitAreSkippedUnread) {
  const fs::path apps = home.path() / ".local/share/Steam/steamapps";
  // A 2 GiB manifest, sparse: a valid manifest first, then zero bytes (still valid UTF-8).
  {
    auto huge = home.write(".local/share/Steam/steamapps/appmanifest_90.acf",
                           manifest("\t\"appid\"\t\t\"90\"\n\t\"name\"\t\t\"Huge\"\n"));
    // 2 << 30 is 2 GiB; the file grows sparsely, so the test does not write that many bytes.
    fs::resize_file(huge, std::uintmax_t{2} << 30);
  }
  // Manifests at the limit are read; one byte more is too many.
  auto padded = [](const std::string& appid, const std::string& name, std::size_t size) {
    std::string text = manifest("\t\"appid\"\t\t\"" + appid + "\"\n\t\"name\"\t\t\"" + name + "\"\n");
    // Padding with newlines makes the file exactly size bytes, so appid 91 sits at the limit and
    // appid 92 one byte past it.
    text.resize(size, '\n');
    return text;
  };
  home.write("games/steamapps/appmanifest_91.acf", padded("91", "At the limit", kSteamFileLimit));
  home.write("games/steamapps/appmanifest_92.acf", padded("92", "Over the limit", kSteamFileLimit + 1));

  // The work meter counts bytes read during the scan, which shows the huge file was never read
  // through.
  const std::uint64_t before = test::bytes_read_so_far();
  auto games = steam_games();
  const std::uint64_t read = test::bytes_read_so_far() - before;
  std::vector<std::string> names;
  for (const auto& game : games) names.push_back(game.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "At the limit", "beta", "Counter-Strike", "Proton 9.0"}));
  // The manifest at the limit is read whole, the one over it at most a little past the
  // limit, the huge one not at all.
  EXPECT_LT(read, 4 * kSteamFileLimit) << read;

  // A folder file over the limit is skipped like an unreadable one: its libraries are gone.
  const std::string vdf = *host::read_file(apps / "libraryfolders.vdf", kSteamFileLimit);
  // Appending a limit's worth of spaces pushes the folder file over the limit. The second library
  // is lost with it, taking Alpha and At the limit.
  home.write(".local/share/Steam/steamapps/libraryfolders.vdf", vdf + std::string(kSteamFileLimit, ' '));
  names.clear();
  for (const auto& game : steam_games()) names.push_back(game.name);
  EXPECT_EQ(names, (std::vector<std::string>{"beta", "Counter-Strike", "Proton 9.0"}));
}

TEST_F(SteamLibrary, ReadsTheSecondRootWhenTheFirstIsMissing) {
  // Without the link, the scan still finds all 4 games through the ~/.local/share/Steam root.
  fs::remove(home.path() / ".steam/steam");
  auto games = steam_games();
  ASSERT_EQ(games.size(), 4u);
  fs::remove_all(home.path() / ".local/share/Steam");
  games = steam_games();
  EXPECT_TRUE(games.empty());  // the second library was only named by the removed root
}

}  // namespace
}  // namespace rig
