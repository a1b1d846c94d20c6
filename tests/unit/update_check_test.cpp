/*
 * Tests the update check end to end. read_update_feed strictly parses the release feed and names
 * where a document goes wrong, and status_from_feed turns a feed into an UpdateStatus against the
 * running version 1.1.0. A release address is passed on only when it lies below the release page.
 * fetch_update_status always runs a faked curl, while update_status first tries a cached status
 * file under XDG_CONFIG_HOME. read_update_cache and update_cache_fresh decide whether that file
 * can be reused instead of fetching. Later tests cover oversized feeds, a FIFO in place of the
 * file, linear parsing cost and having nowhere to store.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "checks/update.hpp"
#include "host/process.hpp"
#include "bounded_wait.hpp"
#include "checks/strict_json.hpp"
#include "rig_test.hpp"
#include "work_meter.hpp"

namespace rig {
namespace {

namespace fs = std::filesystem;
using test::FakeTools;

// Fallback address used whenever a feed or cache address is refused.
const char* kReleasePage = "https://releases.quorvanel.dev/rig/";
const char* kFeedUrl = "https://releases.quorvanel.dev/rig/latest.json";

TEST(UpdateFeed, ReadableDocuments) {
  auto plain = read_update_feed(R"({"version":"1.2.0"})");
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->version, "1.2.0");
  EXPECT_EQ(plain->notes, "");
  EXPECT_EQ(plain->url, "");

  // Leading and trailing whitespace is allowed and unknown keys are skipped along with any nested
  // values. Escapes decode to UTF-8, including a surrogate pair to one 4-byte character. The
  // version is kept untrimmed.
  auto full = read_update_feed(
      "\r\n\t {\"notes\": \"Fixes \\u00e9 \\ud83d\\ude00\\n\", \"extra\": [1, -2.5e3, {\"a\": null}, true],\n"
      "  \"url\": \"https://example.org/x\", \"version\": \" 2.0 \"} \n");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->version, " 2.0 ");
  EXPECT_EQ(full->notes, "Fixes \xC3\xA9 \xF0\x9F\x98\x80\n");
  EXPECT_EQ(full->url, "https://example.org/x");
}

TEST(UpdateFeed, UnreadableDocumentsNameTheirPlace) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Columns count from 1 and point at the offending character. In the first case
  // `{"version":"1.2.0"}` is 19 characters, the space is 20 and the x is column 21. A form feed is
  // not accepted as leading whitespace.
  const Case cases[] = {
      {R"({"version":"1.2.0"} x)", "trailing characters at line 1, column 21"},
      {R"({"version":"1.2.0","version":"1.3.0"})", "duplicate key `version` at line 1, column 20"},
      {R"({"version":"1","x":1,"x":2})", "duplicate key `x` at line 1, column 22"},
      {R"({"version":null})", "`version` must be a string at line 1, column 12"},
      {R"({"version":"1","notes":null})", "`notes` must be a string at line 1, column 24"},
      {R"({"version":"1","url":5})", "`url` must be a string at line 1, column 22"},
      {"{\n  \"notes\": \"x\"\n}", "missing key `version` at line 3, column 1"},
      {"{\n  \"version\": 1.2\n}", "`version` must be a string at line 2, column 14"},
      {R"(["version"])", "expected an object at line 1, column 1"},
      {"", "EOF while parsing a value at line 1, column 1"},
      {R"({"version":"1.2.0")", "EOF while parsing an object at line 1, column 19"},
      {"\f{\"version\":\"1\"}", "expected an object at line 1, column 1"},
      {R"({"version":"1", "notes":"a)", "EOF while parsing a string"},
      {R"({"version":"1", "x":[1,]})", "expected value at line 1, column 24"},
      {R"({"version":"1", "x":01})", "invalid number at line 1, column 22"},
      {R"({"version":"\ud800"})", "lone surrogate"},
      {"{\"version\":\"a\tb\"}", "control character in a string at line 1, column 14"},
      {R"({"version":"1", "x":tru})", "expected value at line 1, column 24"},
      {"{\"version\":\"1.2\xff\"}", "invalid UTF-8 at line 1, column 16"},
      {"{\"version\":\"1\",\"url\":\"https://q\xc3(\"}", "invalid UTF-8 at line 1, column 32"},
  };
  for (const auto& c : cases) {
    auto feed = read_update_feed(c.text);
    ASSERT_FALSE(feed.has_value()) << c.text;
    // Matched as a substring, so cases without a position only check the kind of fault.
    EXPECT_NE(feed.error().find(c.message), std::string::npos) << c.text << " -> " << feed.error();
  }

  // 200 nested arrays are rejected with a depth error rather than being read recursively to the
  // end.
  std::string deep = "{\"version\":\"1\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}";
  auto nested = read_update_feed(deep);
  ASSERT_FALSE(nested.has_value());
  EXPECT_NE(nested.error().find("nesting too deep"), std::string::npos) << nested.error();
}

TEST(UpdateFeed, StatusFromFeed) {
  struct Case {
    UpdateFeed feed;
    bool available;
    std::optional<std::string> notes;
    std::string url;
  };
  const Case cases[] = {
      {{"1.2.0", "", ""}, true, std::nullopt, kReleasePage},
      {{"1.1.0", "", "http://example.org/build"}, false, std::nullopt, kReleasePage},
      {{"1.0.9", "Old", "https://releases.quorvanel.dev/rig/1.0.9"}, false, "Old", "https://releases.quorvanel.dev/rig/1.0.9"},
      {{"v1.1.1-rc1", "n", "HTTPS://releases.quorvanel.dev/rig/"}, true, "n", kReleasePage},
      {{"1.1", "", "https://"}, false, std::nullopt, kReleasePage},
  };
  for (const auto& c : cases) {
    // checked_at is taken as given, here 1234, and a status built from a feed carries no error.
    UpdateStatus s = status_from_feed(c.feed, 1234);
    EXPECT_EQ(s.current, "1.1.0");
    EXPECT_EQ(s.latest, c.feed.version);
    // "v1.1.1-rc1" counts as newer than 1.1.0, while "1.1" and equal or older versions do not.
    EXPECT_EQ(s.available, c.available) << c.feed.version;
    // Empty notes become an absent value rather than an empty string.
    EXPECT_EQ(s.notes, c.notes) << c.feed.version;
    EXPECT_EQ(s.url, c.url) << c.feed.version;
    EXPECT_EQ(s.checked_at, 1234u);
    EXPECT_EQ(s.error, std::nullopt);
  }
}

// The address reaches the Download button, which opens it in the browser: a feed may point
// only below the release page, and every trick that leads elsewhere gives the page itself.
TEST(UpdateFeed, OnlyAddressesBelowTheReleasePageArePassedOn) {
  // Allowed characters include + _ ~ and dots, and "..." is a plain segment name.
  const char* accepted[] = {
      "https://releases.quorvanel.dev/rig/",
      "https://releases.quorvanel.dev/rig/1.2.0",
      "https://releases.quorvanel.dev/rig/1.2.0/",
      "https://releases.quorvanel.dev/rig/1.2.0/quorvanel-rig-1.2.0-x86_64.pkg.tar.zst",
      "https://releases.quorvanel.dev/rig/v1.2.0+build.5_final~2",
      "https://releases.quorvanel.dev/rig/...",  // a name, not a step up
  };
  // The scheme must be exactly lowercase https and the host exact, with no user part and no port,
  // not even 443. The path must begin with the release path and its trailing slash. "." and ".."
  // segments are refused, as are percent escapes, backslashes, doubled slashes, queries,
  // fragments, whitespace, control characters, non-ASCII bytes and semicolons.
  const char* refused[] = {
      "",
      "https://",
      "http://releases.quorvanel.dev/rig/1.2.0",
      "HTTPS://releases.quorvanel.dev/rig/1.2.0",
      "//releases.quorvanel.dev/rig/1.2.0",
      "https://evil.example/rig/",
      "https://releases.quorvanel.dev/rig",
      "https://releases.quorvanel.dev/rig-evil/1.2.0",
      "https://releases.quorvanel.dev/rigs/",
      "https://releases.quorvanel.dev/other/",
      "https://releases.quorvanel.dev/rig/../x",
      "https://releases.quorvanel.dev/rig/1.2.0/../../x",
      "https://releases.quorvanel.dev/rig/..",
      "https://releases.quorvanel.dev/rig/./1.2.0",
      "https://releases.quorvanel.dev/rig/%2e%2e/x",
      "https://releases.quorvanel.dev/rig/%2E%2E/x",
      "https://releases.quorvanel.dev/rig/.%2e/x",
      "https://releases.quorvanel.dev/rig/%2fevil.example",
      "https://releases.quorvanel.dev/rig/..\\x",
      "https://releases.quorvanel.dev/rig\\..\\x",
      "https://releases.quorvanel.dev/rig/\\\\evil.example/",
      "https://releases.quorvanel.dev/rig//evil.example/x",
      "https://releases.quorvanel.dev@evil.example/rig/",
      "https://user@releases.quorvanel.dev/rig/",
      "https://user:pw@releases.quorvanel.dev/rig/",
      "https://releases.quorvanel.dev.evil.example/rig/",
      "https://releases.quorvanel.dev:8443/rig/",
      "https://releases.quorvanel.dev:443/rig/",
      "https://RELEASES.quorvanel.dev/rig/",
      "https://releases.quorvanel.dev/rig/x?to=https://evil.example/",
      "https://releases.quorvanel.dev/rig/x#https://evil.example/",
      "https://releases.quorvanel.dev/rig/a b",
      "https://releases.quorvanel.dev/rig/a\nb",
      "https://releases.quorvanel.dev/rig/a\tb",
      "https://releases.quorvanel.dev/rig/\xc3\xa9",
      "https://releases.quorvanel.dev/rig/x;javascript:alert(1)",
  };
  for (const char* url : accepted) EXPECT_EQ(status_from_feed({"1.2.0", "", url}, 1).url, url) << url;
  // Any refused address yields the release page rather than an error.
  for (const char* url : refused) EXPECT_EQ(status_from_feed({"1.2.0", "", url}, 1).url, kReleasePage) << url;
}

TEST(UpdateCache, ReadingAndFreshness) {
  auto full = read_update_cache(
      R"({"current":"1.1.0","latest":"1.2.0","available":true,"notes":null,"url":"https://x/","checkedAt":100,"error":null})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->latest, "1.2.0");
  EXPECT_TRUE(full->available);
  EXPECT_EQ(full->checked_at, 100u);

  // Key order is free and unknown keys are ignored, while latest and error may be absent.
  auto sparse = read_update_cache(R"({"url":"u","checkedAt":0,"available":false,"current":"1.1.0","x":1})");
  ASSERT_TRUE(sparse.has_value()) << sparse.error();
  EXPECT_EQ(sparse->latest, std::nullopt);
  EXPECT_EQ(sparse->error, std::nullopt);

  // checkedAt must be a non-negative integer, types are strict and url is required. A duplicate
  // key or trailing text makes the file unreadable.
  for (const char* bad : {
           R"({"current":"1.1.0","available":true,"url":"u","checkedAt":-1})",
           R"({"current":"1.1.0","available":true,"url":"u","checkedAt":1.5})",
           R"({"current":"1.1.0","available":"true","url":"u","checkedAt":1})",
           R"({"current":"1.1.0","available":true,"checkedAt":1})",
           R"({"current":"1.1.0","available":true,"url":"u","checkedAt":1,"notes":3})",
           R"({"current":"1.1.0","available":true,"url":"u","checkedAt":1,"checkedAt":2})",
           R"({"current":"1.1.0","available":true,"url":"u","checkedAt":1} x)",
       }) {
    EXPECT_FALSE(read_update_cache(bad).has_value()) << bad;
  }

  const std::uint64_t now = 1'000'000;
  struct Case {
    std::string current;
    std::uint64_t checked_at;
    std::optional<std::string> error;
    bool fresh;
  };
  // Fresh means checked within the last 21600 seconds, so age 21599 is fresh and 21600 is stale.
  // The check must not be in the future, must match the running version and must carry no error.
  const Case cases[] = {
      {"1.1.0", now - 21599, std::nullopt, true},
      {"1.1.0", now, std::nullopt, true},
      {"1.1.0", now - 21600, std::nullopt, false},
      {"1.1.0", now + 1, std::nullopt, false},
      {"1.0.0", now - 10, std::nullopt, false},
      {"1.1.0", now - 10, "curl failed: x", false},
  };
  for (const auto& c : cases) {
    UpdateStatus s;
    s.current = c.current;
    s.checked_at = c.checked_at;
    s.error = c.error;
    EXPECT_EQ(update_cache_fresh(s, now), c.fresh) << c.current << " " << (now - c.checked_at);
  }
}

class UpdateCheck : public ::testing::Test {
 protected:
  // Points the configuration directory at a temporary directory so the cache file lands there.
  UpdateCheck() : tools_({"curl"}) {
    tools_.env().set("XDG_CONFIG_HOME", config_.path().string());
  }
  fs::path cache() const { return config_.path() / "quorvanel-rig/update-check.json"; }
  void store(const std::string& text) { config_.write("quorvanel-rig/update-check.json", text); }
  // Builds a status in the exact on-disk layout, with two-space indent and fixed key order,
  // reporting 1.1.5.
  std::string stored_status(std::uint64_t checked_at) const {
    return "{\n  \"current\": \"1.1.0\",\n  \"latest\": \"1.1.5\",\n  \"available\": true,\n"
           "  \"notes\": null,\n  \"url\": \"https://releases.quorvanel.dev/rig/\",\n  \"checkedAt\": " +
           std::to_string(checked_at) + ",\n  \"error\": null\n}";
  }

  test::TempDir config_;
  FakeTools tools_;
};

TEST_F(UpdateCheck, SuccessIsStoredExactlyAndServedFromTheFile) {
  tools_.output("curl", R"({"version":"1.2.0"})", "release-feed");
  std::uint64_t before = host::unix_now();
  auto reply = test::invoke({"check_update"});
  ASSERT_EQ(reply.exit_code, 0) << reply.err;
  // -q ignores curl's own config file, and only https is allowed, including on redirects. The
  // 4194304 bytes are 4 MiB, and the whole request is limited to 6 seconds.
  EXPECT_EQ(tools_.calls("curl"),
            (std::vector<std::vector<std::string>>{{"-q", "-fsSL", "--proto", "=https", "--proto-redir", "=https",
                                                    "--max-filesize", "4194304", "--max-time", "6", kFeedUrl}}));

  auto status = Json::parse(reply.out);
  std::uint64_t at = status["checkedAt"].get<std::uint64_t>();
  EXPECT_GE(at, before);
  // The command prints compact JSON with a trailing newline, while the file below is indented and
  // has no final newline.
  EXPECT_EQ(reply.out, R"j({"current":"1.1.0","latest":"1.2.0","available":true,"notes":null,)j"
                       R"j("url":"https://releases.quorvanel.dev/rig/","checkedAt":)j" +
                           std::to_string(at) + ",\"error\":null}\n");
  EXPECT_EQ(host::read_file(cache(), test::kReadBackLimit),
            "{\n  \"current\": \"1.1.0\",\n  \"latest\": \"1.2.0\",\n  \"available\": true,\n"
            "  \"notes\": null,\n  \"url\": \"https://releases.quorvanel.dev/rig/\",\n  \"checkedAt\": " +
                std::to_string(at) + ",\n  \"error\": null\n}");
  // Written through a temporary file that does not stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache().parent_path()), fs::directory_iterator()), 1);

  // With a fresh file, update_status answers from it without running curl.
  tools_.clear_calls("curl");
  auto again = test::invoke({"update_status"});
  EXPECT_EQ(again.out, reply.out);
  EXPECT_TRUE(tools_.calls("curl").empty());
}

TEST_F(UpdateCheck, FailedChecksKeepTheLastSuccess) {
  // One hour old, well inside the freshness window.
  std::string fresh = stored_status(host::unix_now() - 3600);
  store(fresh);

  // Offline: check_update reports the failure, update_status still answers from the file.
  UpdateStatus failed = fetch_update_status();
  EXPECT_EQ(failed.error, "curl failed: curl: (6) Could not resolve host: releases.quorvanel.dev");
  EXPECT_EQ(failed.latest, std::nullopt);
  EXPECT_FALSE(failed.available);
  EXPECT_EQ(failed.notes, std::nullopt);
  EXPECT_EQ(failed.url, kReleasePage);
  EXPECT_GT(failed.checked_at, 0u);

  // An unreadable feed is a failure too and stores nothing.
  tools_.output("curl", R"({"version":"1.9.0","notes":null})", "release-feed");
  EXPECT_EQ(fetch_update_status().error,
            "Could not read the update feed: `notes` must be a string at line 1, column 28");
  EXPECT_EQ(host::read_file(cache(), test::kReadBackLimit), fresh);

  tools_.clear_calls("curl");
  UpdateStatus cached = update_status();
  EXPECT_EQ(cached.latest, "1.1.5");
  EXPECT_TRUE(tools_.calls("curl").empty());

  tools_.remove("curl");
  EXPECT_EQ(fetch_update_status().error, "Could not run curl: No such file or directory (os error 2)");
}

TEST_F(UpdateCheck, UnusableFilesAreCheckedAgainAndReplaced) {
  const std::uint64_t now = host::unix_now();
  // A stale file is five seconds past the window. Each entry must cause exactly one fetch and be
  // overwritten by the new status.
  const std::string unusable[] = {
      stored_status(now - 21600 - 5),                               // stale
      stored_status(now + 3600),                                    // from the future
      "{\"current\": \"1.0.0\"" + stored_status(now).substr(20),    // another version
      stored_status(now).substr(0, 40),                             // cut short
      "{\n  \"current\": \"1.1.0\",\n  \"available\": false,\n  \"url\": \"u\",\n"
      "  \"checkedAt\": " + std::to_string(now) + ",\n  \"error\": \"curl failed: x\"\n}",
  };
  tools_.output("curl", R"({"version":"1.3.0","notes":"New","url":"https://releases.quorvanel.dev/rig/1.3"})", "release-feed");
  for (const auto& text : unusable) {
    store(text);
    tools_.clear_calls("curl");
    UpdateStatus s = update_status();
    EXPECT_EQ(tools_.calls("curl").size(), 1u) << text;
    EXPECT_EQ(s.latest, "1.3.0") << text;
    EXPECT_EQ(s.url, "https://releases.quorvanel.dev/rig/1.3");
    auto saved = host::read_file(cache(), test::kReadBackLimit);
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(saved->find("\"latest\": \"1.3.0\""), std::string::npos) << *saved;
  }
}

TEST_F(UpdateCheck, AnOversizedFeedIsUnreadable) {
  // 64 MiB of feed from a server that ignores curl's limit: reading stops soon after 4 MiB.
  tools_.script("curl", "/usr/bin/yes '{\"version\":\"9\"}' | /usr/bin/head -c 67108864");
  const std::uint64_t before = test::bytes_read_so_far();
  UpdateStatus s = fetch_update_status();
  // Fewer than 16 MiB read shows the reader stops near the limit instead of taking all of it.
  EXPECT_LT(test::bytes_read_so_far() - before, 16u << 20);
  EXPECT_EQ(s.error, "Could not read the update feed: it is larger than 4 MiB");
  EXPECT_EQ(s.latest, std::nullopt);
  // A failed check writes no cache file.
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(UpdateCheck, AStoredAddressIsCheckedLikeAFreshOne) {
  const std::uint64_t now = host::unix_now();
  for (const char* url : {"http://evil.example/rig", "javascript:alert(1)", "file:///etc/passwd", "https:/",
                          "https://evil.example/rig/", "https://releases.quorvanel.dev/rig/../x"}) {
    // Each record is fresh and matches the version, so only its url differs.
    store("{\n  \"current\": \"1.1.0\",\n  \"latest\": \"1.2.0\",\n  \"available\": true,\n  \"notes\": null,\n"
          "  \"url\": \"" + std::string(url) + "\",\n  \"checkedAt\": " + std::to_string(now) + ",\n  \"error\": null\n}");
    tools_.clear_calls("curl");
    UpdateStatus s = update_status();
    EXPECT_TRUE(tools_.calls("curl").empty()) << url;  // still served from the file
    EXPECT_EQ(s.latest, "1.2.0") << url;
    // A stored address goes through the same rule as a feed's. The rest of the record is still
    // used, but the address falls back to the release page.
    EXPECT_EQ(s.url, kReleasePage) << url;
  }
}

TEST_F(UpdateCheck, AFifoInPlaceOfTheCacheIsNotWaitedFor) {
  fs::create_directories(cache().parent_path());
  // A FIFO with no writer would block a plain open. The status must still come back, here by
  // fetching.
  ASSERT_EQ(::mkfifo(cache().c_str(), 0644), 0);
  tools_.output("curl", R"({"version":"1.2.0"})", "release-feed");
  UpdateStatus s;
  test::expect_returns("update_status with a FIFO for its cache", [&] { s = update_status(); });
  EXPECT_EQ(s.latest, "1.2.0");
  EXPECT_EQ(tools_.calls("curl").size(), 1u);
}

// The reader's work grows with the document, not with its square: a reader that counted lines
// from the start for every member, or compared every stored key on every insert, does 8 times
// the work per member for 8 times the members.
TEST(UpdateFeed, ReadingWorkGrowsLinearlyWithTheMembers) {
  // n members, each a small object, then one "nested" object with n keys, then version last. Every
  // member sits on its own line.
  auto document = [](int members) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) {
      text += "\n  \"k" + std::to_string(i) + "\": {\"v" + std::to_string(i) + "\": " + std::to_string(i) + "},";
    }
    std::string nested = "\"nested\": {";
    for (int i = 0; i < members; ++i) nested += (i ? ",\"n" : "\"n") + std::to_string(i) + "\": 0";
    return text + nested + "},\n  \"version\": \"1.2.0\"\n}";
  };
  // 5000 members against 40000, counted in reader steps rather than time.
  const int n = 5000;
  json::Work small, large;
  ASSERT_TRUE(json::read_object(document(n), &small).has_value());
  const std::string text = document(8 * n);
  ASSERT_TRUE(json::read_object(text, &large).has_value());
  ASSERT_GT(small.steps, static_cast<std::size_t>(n));
  // Linear: about 8 times (the longer member names add a little); quadratic: about 64 times.
  EXPECT_LT(large.steps, 10 * small.steps) << small.steps << " then " << large.steps;

  auto feed = read_update_feed(text);
  ASSERT_TRUE(feed.has_value()) << feed.error();
  EXPECT_EQ(feed->version, "1.2.0");
  // A fault near the end still names its place.
  auto bad = read_update_feed(text.substr(0, text.size() - 1) + ",\"version\": \"2\"}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "duplicate key `version` at line 40003, column 2");
}

TEST_F(UpdateCheck, NowhereToStore) {
  tools_.output("curl", R"({"version":"1.2.0"})", "release-feed");
  // No configuration directory: every update_status checks.
  tools_.env().unset("XDG_CONFIG_HOME");
  tools_.env().unset("HOME");
  EXPECT_EQ(update_status().latest, "1.2.0");
  EXPECT_EQ(update_status().latest, "1.2.0");
  EXPECT_EQ(tools_.calls("curl").size(), 2u);

  // A configuration directory that cannot be created: the status is still returned.
  auto blocker = config_.write("file", "not a directory");
  // The directory cannot be created because a file is in its place. Storing fails without turning
  // the fetched status into an error.
  tools_.env().set("XDG_CONFIG_HOME", blocker.string());
  UpdateStatus s = fetch_update_status();
  EXPECT_EQ(s.latest, "1.2.0");
  EXPECT_EQ(s.error, std::nullopt);
}

}  // namespace
}  // namespace rig
