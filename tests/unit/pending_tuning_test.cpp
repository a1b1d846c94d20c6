// The confirm-or-revert object on a made-up GPU and a hand-turned clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "control/pending_tuning.hpp"

namespace rig {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// A GPU that holds offsets (snapped to a step, like the driver) and a lock, and logs each write.
struct FakeGpu {
  ClockOffsets offsets{0, 0};
  std::optional<ClockLock> lock;
  int step = 1;
  std::vector<std::string> writes;
  std::string fail_offsets;  // the next offset write fails with this message
  std::string fail_read;
  bool ignore_offsets = false;  // the write "succeeds" and changes nothing

  TuningWrites writes_fn() {
    TuningWrites w;
    w.read_offsets = [this]() -> Result<ClockOffsets> {
      if (!fail_read.empty()) return fail(fail_read);
      return offsets;
    };
    w.set_offsets = [this](ClockOffsets o) -> Status {
      writes.push_back("offsets " + std::to_string(o.core) + " " + std::to_string(o.memory));
      if (!fail_offsets.empty()) return fail(std::exchange(fail_offsets, ""));
      if (!ignore_offsets) offsets = {o.core / step * step, o.memory / step * step};
      return {};
    };
    w.set_lock = [this](ClockLock l) -> Status {
      writes.push_back("lock " + std::to_string(l.min_mhz) + " " + std::to_string(l.max_mhz));
      lock = l;
      return {};
    };
    w.clear_lock = [this]() -> Status {
      writes.push_back("unlock");
      lock.reset();
      return {};
    };
    w.reset = [this]() -> Status {
      writes.push_back("reset");
      offsets = {0, 0};
      lock.reset();
      return {};
    };
    return w;
  }
};

class PendingTuningTest : public ::testing::Test {
 protected:
  FakeGpu gpu;
  Time now{};
  PendingTuning tuning{gpu.writes_fn(), [this] { return now; }};

  Json pending() { return tuning.state()["pending"]; }
  Json outcome() { return tuning.state()["outcome"]; }
};

TEST_F(PendingTuningTest, OffsetsWaitWithBothValuesAndRevertAtTheDeadline) {
  gpu.offsets = {48, 200};  // read from the driver, so on its step
  gpu.step = 8;
  ASSERT_TRUE(tuning.set_offsets(100, 500));
  // What the driver holds (snapped), not what was asked.
  EXPECT_EQ(pending(), Json::parse(R"({"kind":"offsets","current":{"core":96,"memory":496},
                                       "previous":{"core":48,"memory":200},"secondsLeft":15})"));
  EXPECT_EQ(tuning.time_left(), std::chrono::steady_clock::duration(15s));

  now += 14s + 1ms;
  EXPECT_EQ(pending()["secondsLeft"], 1);
  EXPECT_EQ(gpu.offsets, (ClockOffsets{96, 496}));
  tuning.revert_if_due();  // not yet
  EXPECT_EQ(gpu.offsets, (ClockOffsets{96, 496}));

  now += 999ms;  // the deadline itself
  EXPECT_LE(*tuning.time_left(), std::chrono::steady_clock::duration::zero());
  tuning.revert_if_due();
  EXPECT_EQ(gpu.offsets, (ClockOffsets{48, 200}));
  EXPECT_EQ(pending(), nullptr);
  EXPECT_EQ(outcome(), Json::parse(R"({"ok":true,"message":"Reverted to the earlier clocks."})"));
  EXPECT_FALSE(tuning.time_left());
  // Nothing more happens later.
  now += 60s;
  tuning.revert_if_due();
  EXPECT_EQ(gpu.writes, (std::vector<std::string>{"offsets 100 500", "offsets 48 200"}));
}

TEST_F(PendingTuningTest, AReadAfterTheDeadlineSeesTheRevertDone) {
  ASSERT_TRUE(tuning.set_offsets(100, 0));
  now += 20s;  // no lane woke up in between
  EXPECT_EQ(pending(), nullptr);
  EXPECT_EQ(gpu.offsets, (ClockOffsets{0, 0}));
  // And Keep comes too late.
  EXPECT_EQ(tuning.keep().error(), kNothingWaiting);
  EXPECT_EQ(gpu.offsets, (ClockOffsets{0, 0}));
}

TEST_F(PendingTuningTest, KeepConfirmsAndTheDeadlineNoLongerCounts) {
  ASSERT_TRUE(tuning.set_offsets(100, 300));
  now += 5s;
  ASSERT_TRUE(tuning.keep());
  EXPECT_EQ(pending(), nullptr);
  now += 60s;
  tuning.revert_if_due();
  EXPECT_EQ(gpu.offsets, (ClockOffsets{100, 300}));
  EXPECT_EQ(outcome(), nullptr);
  EXPECT_EQ(tuning.keep().error(), kNothingWaiting);
  EXPECT_EQ(tuning.revert().error(), kNothingWaiting);
  EXPECT_EQ(gpu.writes.size(), 1u);
}

TEST_F(PendingTuningTest, EveryOffsetOrLockChangeIsRefusedWhileOneWaits) {
  ASSERT_TRUE(tuning.set_lock(1400, 1500));
  gpu.writes.clear();
  EXPECT_EQ(tuning.set_offsets(10, 10).error(), kTuningWaiting);
  EXPECT_EQ(tuning.set_lock(210, 300).error(), kTuningWaiting);
  EXPECT_EQ(tuning.clear_lock().error(), kTuningWaiting);
  EXPECT_EQ(tuning.reset().error(), kTuningWaiting);
  EXPECT_TRUE(gpu.writes.empty());
  ASSERT_TRUE(tuning.keep());
  EXPECT_TRUE(tuning.set_offsets(10, 10));
}

TEST_F(PendingTuningTest, LockRevertsToTheLockKeptBeforeElseUnlocks) {
  // No lock known: the revert unlocks.
  ASSERT_TRUE(tuning.set_lock(1400, 1500));
  EXPECT_EQ(pending()["previous"], nullptr);
  EXPECT_EQ(pending()["current"], Json::parse(R"({"minMhz":1400,"maxMhz":1500})"));
  ASSERT_TRUE(tuning.revert());
  EXPECT_FALSE(gpu.lock);

  // A kept lock is what the next one reverts to.
  ASSERT_TRUE(tuning.set_lock(1400, 1500));
  ASSERT_TRUE(tuning.keep());
  ASSERT_TRUE(tuning.set_lock(2000, 2500));
  EXPECT_EQ(pending()["previous"], Json::parse(R"({"minMhz":1400,"maxMhz":1500})"));
  now += 15s;
  tuning.revert_if_due();
  EXPECT_EQ(gpu.lock, (ClockLock{1400, 1500}));

  // After an unlock there is no lock to go back to.
  ASSERT_TRUE(tuning.clear_lock());
  ASSERT_TRUE(tuning.set_lock(1000, 1100));
  EXPECT_EQ(pending()["previous"], nullptr);
  ASSERT_TRUE(tuning.revert());
  EXPECT_FALSE(gpu.lock);
}

TEST_F(PendingTuningTest, AChangeThatChangesNothingDoesNotWait) {
  gpu.offsets = {100, 0};
  ASSERT_TRUE(tuning.set_offsets(100, 0));
  EXPECT_EQ(pending(), nullptr);
  ASSERT_TRUE(tuning.set_lock(1400, 1500));
  ASSERT_TRUE(tuning.keep());
  ASSERT_TRUE(tuning.set_lock(1400, 1500));
  EXPECT_EQ(pending(), nullptr);
}

TEST_F(PendingTuningTest, FailuresAreReportedAndNothingIsLeftWaiting) {
  // A failed write starts nothing.
  gpu.fail_offsets = "GPU control failed: ERROR: no";
  EXPECT_EQ(tuning.set_offsets(100, 0).error(), "GPU control failed: ERROR: no");
  EXPECT_EQ(pending(), nullptr);

  // Offsets that cannot be read first are not changed: there would be nothing to go back to.
  gpu.fail_read = "nvidia-settings is not installed.";
  EXPECT_EQ(tuning.set_offsets(100, 0).error(),
            "The current clock offsets could not be read, so the change was not made: nvidia-settings is not installed.");
  EXPECT_EQ(gpu.writes.size(), 1u);
  gpu.fail_read.clear();

  // A revert the driver refuses: reported, and the change no longer waits.
  ASSERT_TRUE(tuning.set_offsets(100, 0));
  gpu.fail_offsets = "The driver said no.";
  now += 15s;
  tuning.revert_if_due();
  EXPECT_EQ(pending(), nullptr);
  EXPECT_EQ(outcome(),
            Json::parse(R"({"ok":false,"message":"Could not revert to the earlier clocks: The driver said no."})"));

  // A revert that reports success while the driver keeps the new offsets: the read-back says so.
  gpu.offsets = {0, 0};
  ASSERT_TRUE(tuning.set_offsets(100, 0));
  gpu.ignore_offsets = true;
  auto reverted = tuning.revert();
  EXPECT_EQ(reverted.error(),
            "Could not revert to the earlier clocks: the driver holds +100 MHz for the core offset and 0 MHz for the "
            "memory offset");
  // The next change clears the old outcome.
  gpu.ignore_offsets = false;
  ASSERT_TRUE(tuning.set_offsets(0, 0));
  EXPECT_EQ(outcome(), nullptr);
}

TEST_F(PendingTuningTest, ClosingRevertsWhateverWaits) {
  EXPECT_FALSE(tuning.revert_at_exit());
  ASSERT_TRUE(tuning.set_offsets(100, 200));
  EXPECT_EQ(tuning.revert_at_exit(), std::string(kReverted));
  EXPECT_EQ(gpu.offsets, (ClockOffsets{0, 0}));
  EXPECT_FALSE(tuning.revert_at_exit());
}

}  // namespace
}  // namespace rig
