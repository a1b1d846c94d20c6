// Confirm or revert through the router, on the fake GPU tools: offsets through nvidia-settings,
// the clock lock through pkexec and nvidia-smi (not root, no helper), and a hand-turned clock.
#include <chrono>
#include <fstream>

#include "control/pending_tuning.hpp"
#include "control_fixture.hpp"
#include "lib/router.hpp"

namespace rig {
namespace {

using namespace std::chrono_literals;

// Router-level fixture for pending tuning changes. It swaps the shared pending_tuning clock for
// one the test moves by hand.
class TuningCommands : public ControlTest {
 protected:
  TuningCommands() {
    // The clock reads the fixture's own now, so each deadline is reached by adding to now rather
    // than by sleeping.
    pending_tuning().restart([this] { return now; });
  }
  // Puts the real clock back, so the shared pending_tuning does not keep a lambda pointing at a
  // destroyed fixture.
  ~TuningCommands() override { pending_tuning().restart(std::chrono::steady_clock::now); }

  // Routes with the fixture's LiveState. An unknown command fails the expectation and yields an
  // empty Reply.
  Reply call(const std::string& command, const std::string& args = "{}") {
    auto reply = route(command, Json::parse(args), live);
    EXPECT_TRUE(reply) << command;
    return reply.value_or(Reply{});
  }
  Json pending() { return Json::parse(call("tuning_pending").body); }
  // One key of the fake card's state, as the fakes wrote it.
  std::string held(const std::string& key) {
    // The fakes write one key=value per line. Values are shell-quoted, so an offset of 150 reads
    // back as '150' and no lock as ''. A missing key gives "".
    std::ifstream in(fakes.dir() / "gpu.state");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    return "";
  }

  LiveState live;
  // Starts at the clock's zero point; only differences from it matter.
  std::chrono::steady_clock::time_point now{};
};

TEST_F(TuningCommands, OffsetsWaitForKeepAndRevertThemselvesAtTheDeadline) {
  EXPECT_EQ(pending(), Json::parse(R"({"pending":null,"outcome":null})"));
  // Seeds the card's offsets so the revert has 25 and 100 to return to.
  gpu_state("core_offset=25\nmem_offset=100\n");
  auto applied = call("set_clock_offsets", R"({"core":150,"memory":800})");
  ASSERT_TRUE(applied.ok) << applied.body;
  // The change is applied at once and only its confirmation waits.
  EXPECT_EQ(held("core_offset"), "'150'");
  EXPECT_EQ(pending()["pending"], Json::parse(R"({"kind":"offsets","current":{"core":150,"memory":800},
                                                  "previous":{"core":25,"memory":100},"secondsLeft":15})"));
  // The keys in the order the page reads them.
  EXPECT_EQ(test::object_keys(call("tuning_pending").body), (std::vector<std::string>{"pending", "outcome"}));

  // A second change of any kind waits its turn; other writes do not.
  for (auto [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"set_clock_offsets", R"({"core":0,"memory":0})"},
           {"set_clock_lock", R"({"minMhz":1400,"maxMhz":1500})"},
           {"clear_clock_lock", "{}"},
           {"reset_gpu_tuning", "{}"}}) {
    // Every tuning command is refused with kTuningWaiting while a change is pending.
    auto refused = call(command, args);
    EXPECT_FALSE(refused.ok) << command;
    EXPECT_EQ(refused.body, kTuningWaiting) << command;
  }
  // A write outside tuning still goes through, and the checks below show the refused calls left
  // the card untouched.
  EXPECT_TRUE(call("set_persistence", R"({"enabled":true})").ok);
  EXPECT_EQ(held("core_offset"), "'150'");
  EXPECT_EQ(held("clock_lock"), "''");

  now += 14s;
  // 14 of the 15 seconds used leaves 1, and nothing has been reverted yet.
  EXPECT_EQ(pending()["pending"]["secondsLeft"], 1);
  EXPECT_EQ(held("core_offset"), "'150'");
  now += 1s;
  // At exactly 15 seconds the change reverts by itself. The outcome reports it and the pending
  // entry is cleared.
  EXPECT_EQ(pending(), Json::parse(R"({"pending":null,"outcome":{"ok":true,"message":"Reverted to the earlier clocks."}})"));
  EXPECT_EQ(held("core_offset"), "'25'");
  EXPECT_EQ(held("mem_offset"), "'100'");

  // Kept, it stays.
  ASSERT_TRUE(call("set_clock_offsets", R"({"core":150,"memory":800})").ok);
  // A new change clears the earlier outcome.
  EXPECT_EQ(pending()["outcome"], nullptr);
  auto kept = call("keep_tuning");
  EXPECT_TRUE(kept.ok);
  // keep_tuning answers with a JSON null body.
  EXPECT_EQ(kept.body, "null");
  now += 60s;
  // A kept change passes its deadline without being reverted and leaves no outcome.
  EXPECT_EQ(pending(), Json::parse(R"({"pending":null,"outcome":null})"));
  EXPECT_EQ(held("core_offset"), "'150'");
  EXPECT_EQ(call("keep_tuning").body, kNothingWaiting);
  EXPECT_EQ(call("revert_tuning").body, kNothingWaiting);
}

TEST_F(TuningCommands, ALockRevertsToUnlockedAndRevertFailuresReachThePage) {
  ASSERT_TRUE(call("set_clock_lock", R"({"minMhz":1400,"maxMhz":1500})").ok);
  EXPECT_EQ(held("clock_lock"), "'1400,1500'");
  // There was no lock before, so previous is null and reverting means unlocking.
  EXPECT_EQ(pending()["pending"], Json::parse(R"({"kind":"lock","current":{"minMhz":1400,"maxMhz":1500},
                                                  "previous":null,"secondsLeft":15})"));
  auto reverted = call("revert_tuning");
  EXPECT_TRUE(reverted.ok) << reverted.body;
  EXPECT_EQ(held("clock_lock"), "''");
  // Unlocking runs nvidia-smi -rgc on GPU 0 through pkexec.
  EXPECT_EQ(fakes.calls("pkexec").back(), (std::vector<std::string>{"nvidia-smi", "-i", "0", "-rgc"}));

  // The unlock fails: the change stops waiting and the page learns why.
  ASSERT_TRUE(call("set_clock_lock", R"({"minMhz":1400,"maxMhz":1500})").ok);
  // Only the reset-clocks call of the fake fails, so setting the lock above still succeeds.
  fakes.error("nvidia-smi", "Failed to reset clocks", "reset-clocks");
  fakes.exit_code("nvidia-smi", 3, "reset-clocks");
  now += 15s;
  auto state = pending();
  // A failed revert still ends the pending change. Its outcome carries the fixed prefix and the
  // tool's stderr.
  EXPECT_EQ(state["pending"], nullptr);
  EXPECT_FALSE(state["outcome"]["ok"]);
  EXPECT_TRUE(state["outcome"]["message"].get<std::string>().starts_with("Could not revert to the earlier clocks: "))
      << state;
  EXPECT_NE(state["outcome"]["message"].get<std::string>().find("Failed to reset clocks"), std::string::npos) << state;
}

}  // namespace
}  // namespace rig
