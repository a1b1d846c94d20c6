#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gaming/launch.hpp"
#include "host/process.hpp"
#include "host/seams.hpp"
#include "bounded_wait.hpp"
#include "rig_test.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace rig {
namespace {

using test::FakeTools;
using Calls = std::vector<std::vector<std::string>>;

// Children are not waited for, so their log lines arrive a little later; a line counts
// once the fake has finished writing it.
Calls wait_for_calls(const FakeTools& tools, const std::string& tool, size_t count) {
  auto finished_lines = [&] {
    auto text = host::read_file(tools.dir() / (tool + ".log"), test::kReadBackLimit).value_or("");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  auto deadline = std::chrono::steady_clock::now() + test::kGenerousWait;
  while (finished_lines() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return tools.calls(tool);
}

// Whether the process is still in the process table (running, or a zombie not yet reaped).
bool in_process_table(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

TEST(OpenUrl, OnlyHttpAndHttpsLinksAreHandedOver) {
  FakeTools tools({"xdg-open"});
  for (const char* url : {"HTTPS://example.com", "Http://example.com", "mailto:someone@example.com",
                          "file:///etc/passwd", " https://example.com", "", "https:/example.com",
                          "-https://example.com"}) {
    auto opened = open_url(url);
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error(), "Only http(s) URLs can be opened") << url;
  }
  // A link is one argument, whatever characters of a URL it holds.
  const std::string odd = "https://example.com/a;$(touch%20x)'\"`|&<>";
  ASSERT_TRUE(open_url("http://"));
  EXPECT_EQ(wait_for_calls(tools, "xdg-open", 1), (Calls{{"http://"}}));
  ASSERT_TRUE(open_url(odd));
  EXPECT_EQ(wait_for_calls(tools, "xdg-open", 2), (Calls{{"http://"}, {odd}}));
}

TEST(OpenUrl, RefusesSpacesAndControlCharactersAndStartsNothing) {
  FakeTools tools({"xdg-open"});
  using namespace std::string_literals;
  for (const std::string& url : {"https://example.com/\0--evil"s, "https://example.com/\nsecond"s,
                                "https://example.com/\tx"s, "https://example.com/a b"s, "https://example.com/\x1b[0m"s,
                                "https://example.com/\x7f"s, "https://example.com/\xc2\x85next"s, "http:// "s}) {
    auto opened = open_url(url);
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error(), "URLs with spaces or control characters cannot be opened") << url;
  }
  // Other characters beyond ASCII are part of a link.
  ASSERT_TRUE(open_url("https://example.com/caf\xc3\xa9"));
  EXPECT_EQ(wait_for_calls(tools, "xdg-open", 1), (Calls{{"https://example.com/caf\xc3\xa9"}}));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(tools.calls("xdg-open").size(), 1u) << "a refused link reached the opener";
}

TEST(OpenUrl, ReportsAnOpenerThatCannotStart) {
  FakeTools tools({"flatpak"});
  auto opened = open_url("https://example.com");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Could not open the link: No such file or directory (os error 2)");
}

TEST(OpenUrl, ReturnsWithoutWaitingForTheOpener) {
  FakeTools tools({"flatpak"});
  // The opener drops the test's output streams so the test runner does not wait for it, then
  // stays until the test lets it go (or a minute has passed) and leaves a mark as it ends.
  tools.script("xdg-open",
               "exec >/dev/null 2>&1; i=0; while [ ! -e \"$FAKE_DIR/release\" ] && [ $i -lt 600 ]; do "
               "/bin/sleep 0.1; i=$((i+1)); done; : > \"$FAKE_DIR/ended\"");
  ASSERT_TRUE(open_url("https://example.com"));
  // Had open_url waited for the opener, the opener would have ended first.
  EXPECT_FALSE(fs::exists(tools.dir() / "ended"));
  tools.write("release", "");
  for (auto until = std::chrono::steady_clock::now() + test::kGenerousWait;
       !fs::exists(tools.dir() / "ended") && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
}

TEST(SpawnUnwaited, FinishedChildrenAreReaped) {
  FakeTools tools({"xdg-open"});
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    auto pid = host::spawn_unwaited("xdg-open", {"https://example.com"});
    ASSERT_TRUE(pid) << pid.error();
    pids.push_back(*pid);
  }
  auto deadline = std::chrono::steady_clock::now() + test::kGenerousWait;
  for (pid_t pid : pids) {
    while (in_process_table(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(in_process_table(pid)) << "child " << pid << " was left behind";
  }
}

TEST(GeForceNow, InstalledOnlyWhenFlatpakInfoSucceeds) {
  FakeTools tools({"flatpak"});
  EXPECT_FALSE(geforce_now_installed());
  tools.exit_code("flatpak", 0, "info");
  EXPECT_TRUE(geforce_now_installed());
  EXPECT_EQ(tools.calls("flatpak"), (Calls{{"info", "com.nvidia.geforcenow"}, {"info", "com.nvidia.geforcenow"}}));
  tools.remove("flatpak");
  EXPECT_FALSE(geforce_now_installed());
}

TEST(GeForceNow, AHungFlatpakCountsAsNotInstalledWithinTheProbeLimit) {
  FakeTools tools({"flatpak"});
  // A flatpak that ends by itself leaves a mark; one stopped at the limit never does.
  tools.script("flatpak", "echo >> \"$FAKE_DIR/flatpak.started\"; /bin/sleep 60 >/dev/null 2>&1; "
                          ": > \"$FAKE_DIR/flatpak.ended\"");
  host::Seams saved = host::seams();
  host::seams().probe_timeout = 300ms;
  EXPECT_FALSE(geforce_now_installed());
  EXPECT_EQ(fs::file_size(tools.dir() / "flatpak.started"), 1u);
  EXPECT_FALSE(fs::exists(tools.dir() / "flatpak.ended"));
  host::seams() = saved;
}

TEST(GeForceNow, LaunchChecksTheInstallThenRunsTheClientEachTime) {
  const std::string not_installed =
      "GeForce NOW is not installed. Run: flatpak install --user GeForceNOW com.nvidia.geforcenow";
  FakeTools tools({"flatpak"});
  auto launched = launch_geforce_now();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), not_installed);
  EXPECT_EQ(tools.calls("flatpak"), (Calls{{"info", "com.nvidia.geforcenow"}}));

  tools.clear_calls("flatpak");
  tools.exit_code("flatpak", 0, "info");
  // The client logs its call on its own time, so each launch is awaited before the next.
  ASSERT_TRUE(launch_geforce_now());
  Calls expected = {{"info", "com.nvidia.geforcenow"}, {"run", "com.nvidia.geforcenow"}};
  EXPECT_EQ(wait_for_calls(tools, "flatpak", 2), expected);
  ASSERT_TRUE(launch_geforce_now());
  expected.insert(expected.end(), {{"info", "com.nvidia.geforcenow"}, {"run", "com.nvidia.geforcenow"}});
  EXPECT_EQ(wait_for_calls(tools, "flatpak", 4), expected);

  tools.remove("flatpak");
  launched = launch_geforce_now();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), not_installed);
}

TEST(GeForceNow, ReportsAClientThatCannotStart) {
  FakeTools tools({"flatpak"});
  // Answers the install check, then can no longer be executed.
  tools.script("flatpak", "/bin/chmod a-x \"$0\"; exit 0");
  auto launched = launch_geforce_now();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "Could not launch GeForce NOW: Permission denied (os error 13)");
}

}  // namespace
}  // namespace rig
