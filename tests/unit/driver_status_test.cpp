/*
 * Tests how the driver status is worked out: driver_feed_version takes a version token from the
 * feed text, driver_relation compares installed with latest, and driver_status gathers both, with
 * the package line, into a DriverStatus record that to_json writes. FakeTools puts named tools on
 * the path, records each call's arguments and replays scripted output or exit codes, so every test
 * sets its tools up before calling driver_status or running the command through test::invoke. Feed
 * failures are expected in the record's error field while the call itself succeeds.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "checks/driver.hpp"
#include "host/process.hpp"
#include "rig_test.hpp"
#include "work_meter.hpp"

namespace rig {
namespace {

using test::FakeTools;

// The exact address curl must get as its last argument, checked against the recorded call.
const char* kFeedUrl = "https://download.nvidia.com/XFree86/Linux-x86_64/latest.txt";

// The token is the first whitespace-separated word after leading blanks, with the file-name prefix
// and the .run suffix cut off, repeatedly: the doubled case loses both to give 590.1. A tab also
// ends the token, and a token empty after cutting is refused.
TEST(DriverFeed, VersionToken) {
  struct Case {
    const char* feed;
    const char* want;  // nullptr: no version
  };
  const Case cases[] = {
      {"580.95.05 580.95.05/NVIDIA-Linux-x86_64-580.95.05.run\n", "580.95.05"},
      {"\n  NVIDIA-Linux-x86_64-580.95.05.run\n", "580.95.05"},
      {"NVIDIA-Linux-x86_64-NVIDIA-Linux-x86_64-590.1.run.run", "590.1"},
      {"595.12-beta\tnotes", "595.12-beta"},
      {" \t\r\n ", nullptr},
      {"", nullptr},
      {"NVIDIA-Linux-x86_64-.run", nullptr},
  };
  for (const auto& c : cases) {
    auto got = driver_feed_version(c.feed);
    if (c.want) {
      EXPECT_EQ(got, std::string(c.want)) << c.feed;
    } else {
      // Asserted rather than expected, since error() may only be read when no value is held.
      ASSERT_FALSE(got.has_value()) << c.feed;
      EXPECT_EQ(got.error(), "The NVIDIA driver feed returned an empty version");
    }
  }
}

// The 580.95 against 580.95.0 case shows a missing trailing part counts as zero; an installed
// value that does not parse, such as Unknown, gives unknown.
TEST(DriverFeed, Relation) {
  struct Case {
    const char* installed;
    const char* latest;
    const char* want;
  };
  const Case cases[] = {
      {"580.95.05", "580.95.05", "current"},
      {"580.82.09", "580.95.05", "update"},
      {"590.44.01", "580.95.05", "newer"},
      {"580.95", "580.95.0", "current"},
      {"Unknown", "580.95.05", "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(driver_relation(c.installed, c.latest), c.want) << c.installed << " vs " << c.latest;
  }
}

// The recorded call pins the request limits: https only, redirects included, a 4194304-byte (4
// MiB) body cap and an 8 s limit. The installed version and package line come from the default
// nvidia-smi and pacman fakes.
TEST(DriverStatusRecord, FeedAnswers) {
  FakeTools tools({"nvidia-smi", "curl", "pacman"});
  tools.output("curl", "630.10.02 630.10.02/NVIDIA-Linux-x86_64-630.10.02.run\n", "driver-feed");
  std::uint64_t before = host::unix_now();
  DriverStatus s = driver_status();
  std::uint64_t after = host::unix_now();

  EXPECT_EQ(tools.calls("curl"),
            (std::vector<std::vector<std::string>>{{"-q", "-fsSL", "--proto", "=https", "--proto-redir", "=https",
                                                    "--max-filesize", "4194304", "--max-time", "8", kFeedUrl}}));
  EXPECT_GE(s.checked_at, before);
  EXPECT_LE(s.checked_at, after);
  // Zeroed only after it was checked between the two clock reads, so the dump compares as fixed
  // text, key order included.
  s.checked_at = 0;
  EXPECT_EQ(to_json(s).dump(),
            R"j({"installed":"620.73.04","latest":"630.10.02","archPackage":"nvidia-utils 620.73.04-1",)j"
            R"j("relation":"update","updateCommand":"sudo pacman -Syu",)j"
            R"j("downloadUrl":"https://www.nvidia.com/en-us/drivers/","checkedAt":0,"error":null})j");
}

// Whatever goes wrong with the feed lands in error, with latest empty and relation unknown, while
// the fields read from the machine and the fixed command and page are still filled.
TEST(DriverStatusRecord, FailuresStayInsideTheRecord) {
  struct Case {
    const char* name;
    bool curl;
    const char* feed;  // nullptr: the fake's offline failure
    const char* error;
  };
  const Case cases[] = {
      {"offline", true, nullptr, "curl failed: curl: (6) Could not resolve host: download.nvidia.com"},
      {"no curl", false, nullptr, "Could not run curl: No such file or directory (os error 2)"},
      {"blank feed", true, "  \n", "The NVIDIA driver feed returned an empty version"},
  };
  for (const auto& c : cases) {
    FakeTools tools({"nvidia-smi", "pacman"});
    if (c.curl) tools.install("curl");
    if (c.feed) tools.output("curl", c.feed, "driver-feed");
    DriverStatus s = driver_status();
    EXPECT_EQ(s.error, std::string(c.error)) << c.name;
    EXPECT_EQ(s.latest, std::nullopt) << c.name;
    EXPECT_EQ(s.relation, "unknown") << c.name;
    EXPECT_EQ(s.installed, "620.73.04") << c.name;
    EXPECT_EQ(s.arch_package, "nvidia-utils 620.73.04-1") << c.name;
    EXPECT_EQ(s.update_command, "sudo pacman -Syu") << c.name;
    EXPECT_EQ(s.download_url, "https://www.nvidia.com/en-us/drivers/") << c.name;
    EXPECT_GT(s.checked_at, 0u) << c.name;
  }
}

// The script writes 64 MiB regardless of curl's size cap, so the limit has to hold while the
// output is read.
TEST(DriverStatusRecord, AnOversizedFeedIsRefusedWithoutReadingItAll) {
  FakeTools tools({"pacman"});
  // 64 MiB of feed from a server that ignores curl's limit: reading stops soon after 4 MiB.
  tools.script("curl", "/usr/bin/yes 580.95.05 | /usr/bin/head -c 67108864");
  const std::uint64_t before = test::bytes_read_so_far();
  DriverStatus status = driver_status();
  // 16u << 20 is 16 MiB: far under the 67108864 bytes written, yet above the 4 MiB cap.
  EXPECT_LT(test::bytes_read_so_far() - before, 16u << 20);
  EXPECT_EQ(status.error, "The NVIDIA driver feed is larger than 4 MiB");
  EXPECT_EQ(status.latest, std::nullopt);
  EXPECT_EQ(status.relation, "unknown");
  // curl's own refusal (its --max-filesize) reads the same.
  tools.script("curl", "echo 'curl: (63) Maximum file size exceeded' >&2; exit 63");
  EXPECT_EQ(driver_status().error, "The NVIDIA driver feed is larger than 4 MiB");
}

// Without nvidia-smi installed is Unknown and a failing pacman query leaves archPackage null, yet
// the feed answered, so latest is set and error stays null. The key list pins the JSON field
// order.
TEST(DriverStatusRecord, NoDriverNoPackage) {
  FakeTools tools({"curl", "pacman"});
  tools.output("curl", "580.95.05\n", "driver-feed");
  tools.error("pacman", "error: package 'nvidia-utils' was not found\n", "query");
  tools.exit_code("pacman", 1, "query");
  auto reply = test::invoke({"driver_status"});
  ASSERT_EQ(reply.exit_code, 0) << reply.out << reply.err;
  auto j = Json::parse(reply.out);
  EXPECT_EQ(j["installed"], "Unknown");
  EXPECT_EQ(j["latest"], "580.95.05");
  EXPECT_EQ(j["relation"], "unknown");
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_TRUE(j["archPackage"].is_null());
  EXPECT_EQ(test::object_keys(reply.out),
            (std::vector<std::string>{"installed", "latest", "archPackage", "relation", "updateCommand",
                                      "downloadUrl", "checkedAt", "error"}));
}

// With PATH on an empty directory no tool runs; the command still exits 0 with a full record,
// curl's failure shown only in error.
TEST(DriverStatusRecord, BareMachine) {
  test::TempDir empty;
  test::ScopedEnv env;
  env.set("PATH", empty.path().string());
  auto reply = test::invoke({"driver_status"});
  ASSERT_EQ(reply.exit_code, 0) << reply.out << reply.err;
  auto j = Json::parse(reply.out);
  EXPECT_GT(j["checkedAt"].get<std::uint64_t>(), 0u);
  j["checkedAt"] = 0;
  EXPECT_EQ(j.dump(), R"j({"installed":"Unknown","latest":null,"archPackage":null,"relation":"unknown",)j"
                      R"j("updateCommand":"sudo pacman -Syu","downloadUrl":"https://www.nvidia.com/en-us/drivers/",)j"
                      R"j("checkedAt":0,"error":"Could not run curl: No such file or directory (os error 2)"})j");
}

}  // namespace
}  // namespace rig
