/*
 * Tests the nvidia-smi readers: parse_snapshot turns one comma-separated query line into a GPU
 * snapshot, and parse_process_line and parse_processes turn compute-app lines into process
 * entries. to_json gives each of them the camelCase shape the page reads. The last test runs
 * gpu_snapshot and gpu_processes against a fake nvidia-smi from FakeTools. It checks the exact
 * arguments of each call and how an empty reply, a failing exit and a missing binary come back.
 */
#include <gtest/gtest.h>

#include "rig_test.hpp"
#include "telemetry/gpu.hpp"

namespace rig {
namespace {

using test::FakeTools;

// Twelve fields in query order: name, driver, total and used memory, temperature, utilization,
// power, fan, PCIe generation and width, core clock and memory clock.
const char* kLine =
    "NVIDIA GeForce RTX 4070 SUPER, 620.73.04, 12227, 1850, 46, 9, 54.32, 31, 5, 16, 2580, 10501";

TEST(Snapshot, ReadsTheFirstNonBlankLine) {
  // Blank and whitespace-only lines before the data are skipped, and only the first data line
  // counts, so the second GPU is ignored.
  auto s = parse_snapshot(std::string("\n  \n") + kLine + "\nOther GPU, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11\n");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->name, "NVIDIA GeForce RTX 4070 SUPER");
  EXPECT_EQ(s->driver, "620.73.04");
  EXPECT_EQ(s->memory_total_mb, 12227u);
  EXPECT_EQ(s->temperature_c, 46.0);
  EXPECT_EQ(s->power_w, 54.32);
  EXPECT_EQ(s->pcie_gen, 5u);
  EXPECT_EQ(s->mem_clock_mhz, 10501u);
  // Optional measurements are printed as floating values, so 46 comes out as 46.0, while counts
  // such as memory and PCIe fields stay integers.
  EXPECT_EQ(to_json(*s).dump(), R"({"name":"NVIDIA GeForce RTX 4070 SUPER","driver":"620.73.04","memoryTotalMb":12227,"memoryUsedMb":1850,"temperatureC":46.0,"utilizationPct":9.0,"powerW":54.32,"fanPct":31.0,"pcieGen":5,"pcieWidth":16,"coreClockMhz":2580,"memClockMhz":10501})");
}

TEST(Snapshot, UnreadableFieldsBecomeNullOrZero) {
  // Memory total is not optional, so "[N/A]" there becomes 0. In optional fields "[N/A]", "nan"
  // and an empty field all become an absent value.
  auto s = parse_snapshot("GPU, 1.0, [N/A], 10, [N/A], 9, nan, [N/A], [N/A], 16, , 100\n");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->memory_total_mb, 0u);
  EXPECT_FALSE(s->temperature_c.has_value());
  EXPECT_FALSE(s->fan_pct.has_value());
  EXPECT_FALSE(s->pcie_gen.has_value());
  EXPECT_FALSE(s->core_clock_mhz.has_value());
  Json j = to_json(*s);
  // An absent optional serializes as JSON null rather than being left out.
  EXPECT_TRUE(j["powerW"].is_null());  // "nan" is not decimal syntax
  EXPECT_TRUE(j["fanPct"].is_null());
}

TEST(Snapshot, Failures) {
  EXPECT_EQ(parse_snapshot("").error(), "nvidia-smi did not return a GPU");
  EXPECT_EQ(parse_snapshot(" \n\r\n").error(), "nvidia-smi did not return a GPU");
  const char* eleven = " GPU, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 \r\n";
  // The error echoes the line with only its line ending removed. The leading space shows as a
  // second space after the colon, and the trailing space stays.
  EXPECT_EQ(parse_snapshot(eleven).error(), "Unexpected nvidia-smi output:  GPU, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 ");
  // A comma inside the name shifts every later field.
  auto shifted = parse_snapshot("GeForce, Ti, 620.1, 100, 50, 40, 10, 20, 30, 4, 8, 1000, 2000");
  ASSERT_TRUE(shifted.has_value());
  EXPECT_EQ(shifted->name, "GeForce");
  EXPECT_EQ(shifted->driver, "Ti");
  EXPECT_EQ(shifted->memory_total_mb, 0u);
}

TEST(Processes, LineRule) {
  // The pid stays a string, and spaces inside the process name are kept.
  auto p = parse_process_line("4242, /opt/app/bin/render worker, 1024");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->pid, "4242");
  EXPECT_EQ(p->name, "/opt/app/bin/render worker");
  EXPECT_EQ(p->memory_mb, 1024u);
  EXPECT_EQ(parse_process_line("4242, /usr/bin/x, [N/A]")->memory_mb, 0u);
  // The third comma-separated piece is read as memory. Here it is "b", which is not a number and
  // reads as 0, and the name stops at the first comma.
  auto comma = parse_process_line("7, /usr/bin/a,b, 512");
  EXPECT_EQ(comma->name, "/usr/bin/a");
  EXPECT_EQ(comma->memory_mb, 0u);
  EXPECT_FALSE(parse_process_line("").has_value());
  EXPECT_FALSE(parse_process_line("No running processes found").has_value());
  // parse_processes drops blank lines and lines that do not parse, leaving 2 of the 4.
  EXPECT_EQ(parse_processes("\n1, a, 2\nnoise\n3, b, 4\n").size(), 2u);
  EXPECT_EQ(to_json(*p).dump(), R"({"pid":"4242","name":"/opt/app/bin/render worker","memoryMb":1024})");
}

TEST(Commands, RunNvidiaSmiWithTheExactQueries) {
  // Installs a fake nvidia-smi that records each call's arguments.
  FakeTools fake({"nvidia-smi"});
  auto snapshot = gpu_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  auto processes = gpu_processes();
  ASSERT_TRUE(processes.has_value());
  EXPECT_EQ(processes->size(), 1u);
  auto calls = fake.calls("nvidia-smi");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{kSnapshotQuery, "--format=csv,noheader,nounits"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"--query-compute-apps=pid,process_name,used_memory",
                                                "--format=csv,noheader,nounits"}));

  // Empty output for the compute-apps query is a valid empty list, not an error.
  fake.output("nvidia-smi", "", "compute-apps");
  EXPECT_TRUE(gpu_processes().value().empty());
  fake.error("nvidia-smi", "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.\n");
  fake.exit_code("nvidia-smi", 9);
  // With a nonzero exit, the error carries stderr with its trailing newline trimmed.
  EXPECT_EQ(gpu_snapshot().error(),
            "nvidia-smi failed: NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver.");
  fake.remove("nvidia-smi");
  // A missing binary reports the operating-system error for the failed start.
  EXPECT_EQ(gpu_processes().error(), "Could not run nvidia-smi: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace rig
