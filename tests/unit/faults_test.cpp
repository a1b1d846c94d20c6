// What the backend does when the machine misbehaves: a full or read-only configuration
// directory, tools that flood their output or never end, a huge Steam library, no HOME.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "checks/update.hpp"
#include "gaming/profile.hpp"
#include "gaming/steam.hpp"
#include "host/process.hpp"
#include "host/seams.hpp"
#include "lib/router.hpp"
#include "bounded_wait.hpp"
#include "rig_test.hpp"
#include "work_meter.hpp"
#include "telemetry/gpu.hpp"

namespace rig {
namespace {

namespace fs = std::filesystem;
using test::FakeTools;
using test::TempDir;

// A small tmpfs of our own, in a private mount namespace so nothing leaks out of the test.
// Needs root; elsewhere the tests that use it are skipped.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    if (::geteuid() != 0) return;
    static bool private_ns = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    mounted_ = private_ns && ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  void fill() const {
    std::ofstream out(where_ / "filler", std::ios::binary);
    std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) {
    }
  }
  bool make_read_only() const {
    return ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

GamingProfile overlay_profile(std::uint32_t fps) {
  GamingProfile p;
  p.overlay = true;
  p.overlay_detail = "minimal";
  p.fps_limit = fps;
  p.vsync = true;
  return p;
}

class ConfigFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.script("mangohud", "exit 0");
    disk_ = std::make_unique<SmallDisk>(scratch_.path() / "config");
    if (!disk_->mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
    fake_.env().set("XDG_CONFIG_HOME", (scratch_.path() / "config").string());
    auto saved = save_gaming_profile(overlay_profile(144));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    dir_ = scratch_.path() / "config" / "quorvanel-rig";
    old_conf_ = host::read_file(dir_ / "MangoHud.conf", test::kReadBackLimit).value();
    old_json_ = host::read_file(dir_ / "graphics.json", test::kReadBackLimit).value();
  }

  void expect_old_files_intact() {
    EXPECT_EQ(host::read_file(dir_ / "MangoHud.conf", test::kReadBackLimit), old_conf_);
    EXPECT_EQ(host::read_file(dir_ / "graphics.json", test::kReadBackLimit), old_json_);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "MangoHud.conf" || name == "graphics.json") << "left behind: " << name;
    }
    auto state = gaming_profile();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->profile.fps_limit, 144u);
  }

  FakeTools fake_{FakeTools::kNone};
  TempDir scratch_;
  std::unique_ptr<SmallDisk> disk_;
  fs::path dir_;
  std::string old_conf_, old_json_;
};

TEST_F(ConfigFaults, FullDiskKeepsTheOldProfile) {
  disk_->fill();
  auto saved = save_gaming_profile(overlay_profile(60));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Could not write " + (dir_ / "MangoHud.conf").string() +
                               ": No space left on device (os error 28)");
  expect_old_files_intact();
}

TEST_F(ConfigFaults, ReadOnlyDirectoryKeepsTheOldProfileAndUpdateCache) {
  ASSERT_TRUE(disk_->make_read_only());
  auto saved = save_gaming_profile(overlay_profile(60));
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("Read-only file system (os error 30)"), std::string::npos) << saved.error();
  expect_old_files_intact();

  // The update check still answers; it just cannot keep its result.
  fake_.install("curl");
  fake_.output("curl", R"({"version":"1.2.0"})");
  UpdateStatus status = fetch_update_status();
  EXPECT_FALSE(status.error.has_value());
  EXPECT_TRUE(status.available);
  EXPECT_FALSE(fs::exists(dir_ / "update-check.json"));
}

TEST(ToolFaults, FloodedOutputIsReadWithoutHanging) {
  FakeTools fake(FakeTools::kNone);
  // 50 MB of one endless line, then a few bytes on standard error.
  fake.script("nvidia-smi", "head -c 52428800 /dev/zero | tr '\\0' 'x'; echo oops >&2");
  fake.env().set("PATH", fake.bin().string() + ":/usr/bin:/bin");
  Result<GpuSnapshot> snapshot = fail("not read");
  test::expect_returns("gpu_snapshot of a flood", [&] { snapshot = gpu_snapshot(); });
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().rfind("Unexpected nvidia-smi output: xxxx", 0), 0u);
}

TEST(ToolFaults, AHungDriverToolFailsOnlyThatRead) {
  FakeTools fake(FakeTools::kNone);
  fake.script("nvidia-smi", "exec /bin/sleep 60");
  host::Seams saved = host::seams();
  host::seams().probe_timeout = std::chrono::milliseconds(300);
  auto snapshot = gpu_snapshot();
  ASSERT_FALSE(snapshot.has_value());
  // Only a tool stopped at the limit reads so; one that ended by itself would not.
  EXPECT_EQ(snapshot.error(), "nvidia-smi failed: it did not finish within 300 milliseconds");
  // A signal-killed tool reads like any other failure.
  fake.script("nvidia-smi", "kill -TERM $$");
  EXPECT_EQ(gpu_processes().error(), "nvidia-smi failed: ");
  host::seams() = saved;
}

// A library of `count` manifests named "Game N" in the reverse order of their app ids, among
// entries that cannot be read as manifests.
void fill_library(const fs::path& home, int count) {
  fs::path apps = home / ".local/share/Steam/steamapps";
  fs::create_directories(apps);
  for (int i = 0; i < count; ++i) {
    std::ofstream(apps / ("appmanifest_" + std::to_string(100000 + i) + ".acf"))
        << "\"AppState\"\n{\n\t\"appid\"\t\t\"" << 100000 + i << "\"\n\t\"name\"\t\t\"Game " << count - 1 - i
        << "\"\n\t\"installdir\"\t\t\"game" << i << "\"\n}\n";
  }
  fs::create_directories(apps / "appmanifest_1.acf");                  // a directory
  fs::create_symlink(apps / "missing", apps / "appmanifest_2.acf");     // a dangling link
  std::ofstream(apps / "appmanifest_3.acf") << "\xff\xfe garbage";      // not a manifest
}

TEST(SteamFaults, FiveThousandManifestsAndUnreadableEntries) {
  TempDir small, large;
  fill_library(small.path(), 625);
  fill_library(large.path(), 5000);
  test::ScopedEnv env;
  // The least CPU time of three scans (CPU time, not the wall clock: a busy machine does not
  // change it).
  auto scan = [&](const TempDir& home, std::vector<SteamGame>& games) {
    env.set("HOME", home.path().string());
    auto least = std::chrono::nanoseconds::max();
    for (int run = 0; run < 3; ++run) {
      auto before = test::thread_cpu_time();
      games = steam_games();
      least = std::min(least, test::thread_cpu_time() - before);
    }
    return least;
  };
  std::vector<SteamGame> few, many;
  auto few_cpu = scan(small, few);
  auto many_cpu = scan(large, many);
  ASSERT_EQ(few.size(), 625u);
  ASSERT_EQ(many.size(), 5000u);
  EXPECT_EQ(many.front().name, "Game 0");
  EXPECT_EQ(many.back().name, "Game 999");  // text order, not numeric
  // Eight times the manifests: about eight times the work (a little more for the sort); a
  // scan that compared every manifest with every other would take about sixty-four times.
  EXPECT_LT(many_cpu, 20 * few_cpu) << few_cpu.count() << " ns, then " << many_cpu.count() << " ns";
}

TEST(HomeFaults, EveryCommandAnswersWithoutHome) {
  FakeTools fake(FakeTools::kNone);
  fake.env().unset("HOME");
  fake.env().unset("XDG_CONFIG_HOME");
  LiveState live;
  for (const char* command : {"system_info", "driver_status", "update_status", "check_update", "gaming_stack",
                              "steam_games"}) {
    auto reply = route(command, Json::object(), live);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ok) << command << ": " << reply->body;
  }
  EXPECT_EQ(route("steam_games", Json::object(), live)->body, "[]");
  auto profile = route("gaming_profile", Json::object(), live);
  EXPECT_FALSE(profile->ok);
  EXPECT_EQ(profile->body, "Could not determine the user configuration directory.");
  auto save = route("save_gaming_profile",
                    Json::parse(R"({"profile":{"overlay":false,"overlayDetail":"standard","fpsLimit":0,"vsync":false,"gamemode":false}})"),
                    live);
  EXPECT_FALSE(save->ok);
  EXPECT_EQ(save->body, "Could not determine the user configuration directory.");
}

}  // namespace
}  // namespace rig
