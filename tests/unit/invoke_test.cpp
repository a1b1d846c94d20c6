// build/rig-invoke: one page call through the router, as a separate process.
#include <gtest/gtest.h>

#include "rig_test.hpp"

namespace rig {
namespace {

using test::FakeTools;
using test::invoke;

TEST(RigInvoke, SnapshotReplyAndFailures) {
  FakeTools fake({"nvidia-smi"});
  auto ok = invoke({"gpu_snapshot"});
  EXPECT_EQ(ok.exit_code, 0);
  // A successful snapshot is one JSON object whose keys the test expects in exactly this order.
  EXPECT_EQ(test::object_keys(ok.out),
            (std::vector<std::string>{"name", "driver", "memoryTotalMb", "memoryUsedMb", "temperatureC",
                                      "utilizationPct", "powerW", "fanPct", "pcieGen", "pcieWidth",
                                      "coreClockMhz", "memClockMhz"}));
  EXPECT_EQ(ok.out.back(), '\n');
  // The reply is a single line: its only newline is the final character.
  EXPECT_EQ(ok.out.find('\n'), ok.out.size() - 1);

  // A failing tool's standard error becomes a JSON string reply with exit code 1.
  fake.error("nvidia-smi", "No devices were found\n");
  fake.exit_code("nvidia-smi", 6);
  auto failed = invoke({"gpu_snapshot"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "\"nvidia-smi failed: No devices were found\"\n");

  fake.remove("nvidia-smi");
  // With the tool gone, the start failure is reported the same way, even with an explicit "{}"
  // argument.
  auto missing = invoke({"gpu_snapshot", "{}"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "\"Could not run nvidia-smi: No such file or directory (os error 2)\"\n");
}

TEST(RigInvoke, RejectionsAndUnknownCommands) {
  // 499 is one below the accepted range, while 500, its lower edge, succeeds with a null reply.
  auto interval = invoke({"set_live_interval", R"({"milliseconds":499})"});
  EXPECT_EQ(interval.exit_code, 1);
  EXPECT_EQ(interval.out, "\"The live interval must be between 500 and 5000 milliseconds.\"\n");
  EXPECT_EQ(invoke({"set_live_interval", R"({"milliseconds":500})"}).out, "null\n");
  for (const char* bad : {R"({"milliseconds":1.0})", R"({"milliseconds":-1})"}) {
    auto r = invoke({"set_live_interval", bad});
    EXPECT_EQ(r.exit_code, 1) << bad;
    EXPECT_NE(r.out.find("milliseconds"), std::string::npos) << r.out;
  }
  // Names match case-sensitively: an unknown command exits 2, writes nothing to standard output
  // and names itself on standard error.
  auto unknown = invoke({"GPU_SNAPSHOT"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_TRUE(unknown.out.empty());
  EXPECT_NE(unknown.err.find("GPU_SNAPSHOT"), std::string::npos);
  // Unparsable arguments also exit 2, unlike a refused value, which exits 1.
  EXPECT_EQ(invoke({"set_live_paused", "{not json"}).exit_code, 2);
}

}  // namespace
}  // namespace rig
