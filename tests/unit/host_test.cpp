#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/process.hpp"
#include "host/seams.hpp"
#include "rig_test.hpp"

namespace rig::host {
namespace {

using test::FakeTools;
using test::ScopedEnv;
using test::TempDir;

TEST(CommandOutput, FailureMessagesNameTheProgram) {
  FakeTools fake(FakeTools::kNone);
  fake.script("quiet-fail", "exit 1");
  fake.script("noisy-fail", "echo 'some output'; printf '  driver not loaded \\n\\n' >&2; exit 3");
  fake.script("self-kill", "echo partial; kill -9 $$");
  fake.script("warns", "echo 'warning' >&2; printf 'line one\\nline two\\n'");

  EXPECT_EQ(command_output("quiet-fail", {}).error(), "quiet-fail failed: ");
  EXPECT_EQ(command_output("noisy-fail", {}).error(), "noisy-fail failed: driver not loaded");
  EXPECT_EQ(command_output("self-kill", {}).error(), "self-kill failed: ");
  // Standard error is ignored on success; standard output is kept exactly.
  EXPECT_EQ(command_output("warns", {}).value(), "line one\nline two\n");
  EXPECT_EQ(command_output("not-installed-anywhere", {}).error(),
            "Could not run not-installed-anywhere: No such file or directory (os error 2)");
}

TEST(CommandOutput, PassesArgumentsVerbatimWithEmptyStdin) {
  FakeTools fake(FakeTools::kNone);
  fake.script("echo-args", "for a in \"$@\"; do printf '<%s>' \"$a\"; done; cat; echo");
  auto out = command_output("echo-args", {"a b", "*", "$HOME", ""});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "<a b><*><$HOME><>\n");
}

TEST(CommandOutput, NonExecutableFileIsAStartFailure) {
  FakeTools fake(FakeTools::kNone);
  fake.write("bin/plain-file", "not a program");
  auto out = command_output("plain-file", {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Could not run plain-file: Permission denied (os error 13)");
}

TEST(CommandOutput, InvalidUtf8IsReplaced) {
  FakeTools fake(FakeTools::kNone);
  fake.script("bad-bytes", "printf 'a\\377b\\303(c\\342\\202d\\n'");
  EXPECT_EQ(command_output("bad-bytes", {}).value(),
            "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(c\xEF\xBF\xBD" "d\n");
}

TEST(CommandOutput, LargeOutputOnBothStreamsDoesNotBlock) {
  FakeTools fake(FakeTools::kNone);
  // About 8 MiB on each stream, interleaved: a runner that drains one pipe at a time hangs.
  fake.script("flood",
              "i=0; while [ $i -lt 128 ]; do head -c 65536 /dev/zero | tr '\\0' o; "
              "head -c 65536 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done");
  ScopedEnv env;
  env.set("PATH", fake.bin().string() + ":/usr/bin:/bin");
  auto run = run_process("flood", {});
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->out.size(), 128u * 65536u);
  EXPECT_EQ(run->err.size(), 128u * 65536u);
}

TEST(CommandOutput, TimeoutKillsAProgramThatNeverEnds) {
  FakeTools fake(FakeTools::kNone);
  fake.script("forever", "exec /bin/sleep 30");
  auto started = std::chrono::steady_clock::now();
  auto out = command_output("forever", {}, RunOptions{{}, std::chrono::milliseconds(200)});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().rfind("forever failed: ", 0), 0u) << out.error();
}

TEST(CommandOutput, EnvironmentAdditionsReachTheChild) {
  FakeTools fake(FakeTools::kNone);
  fake.script("show-env", "printf '%s|%s' \"$DISPLAY\" \"$FAKE_DIR\"");
  auto out = command_output("show-env", {}, RunOptions{{{"DISPLAY", ":7"}}, std::nullopt});
  EXPECT_EQ(out.value(), ":7|" + fake.dir().string());
}

TEST(HasCommand, LooksForRegularFilesOnPath) {
  TempDir dir;
  dir.write("a/tool", "no execute bit");
  std::filesystem::create_directories(dir.path() / "b" / "folder-tool");
  dir.write("cwd-tool", "");
  ScopedEnv env;
  env.set("PATH", (dir.path() / "a").string() + ":" + (dir.path() / "b").string());
  EXPECT_TRUE(has_command("tool"));
  EXPECT_FALSE(has_command("folder-tool"));
  EXPECT_FALSE(has_command("missing"));
  EXPECT_TRUE(has_command((dir.path() / "cwd-tool").string()));

  // An empty entry stands for the working directory.
  auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  env.set("PATH", "/nonexistent::");
  EXPECT_TRUE(has_command("cwd-tool"));
  std::filesystem::current_path(old_cwd);

  env.unset("PATH");
  EXPECT_FALSE(has_command("tool"));
}

TEST(IsRoot, ReadsTheRealUserId) {
  TempDir dir;
  Seams saved = seams();
  struct Case {
    const char* status;
    bool root;
  };
  const Case cases[] = {
      {"Name:\tx\nUid:\t0\t0\t0\t0\n", true},
      {"Uid:\t1000\t0\t0\t0\n", false},
      {"Uid:\t00\t0\t0\t0\n", false},
      {"Uid:\n", false},
      {"Gid:\t0\n", false},
      {"Uid:\t1000\t1000\t1000\t1000\nUid:\t0\n", false},
  };
  for (const auto& c : cases) {
    seams().proc_self_status = dir.write("status", c.status).string();
    EXPECT_EQ(is_root(), c.root) << c.status;
  }
  seams().proc_self_status = (dir.path() / "missing").string();
  EXPECT_FALSE(is_root());
  seams() = saved;
}

TEST(ConfigRoot, PrefersAbsoluteXdgThenHome) {
  ScopedEnv env;
  env.set("HOME", "/home/ada");
  env.set("XDG_CONFIG_HOME", "/xdg");
  EXPECT_EQ(config_root().value(), "/xdg/quorvanel-rig");
  env.set("XDG_CONFIG_HOME", "relative/dir");
  EXPECT_EQ(config_root().value(), "/home/ada/.config/quorvanel-rig");
  env.set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(config_root().value(), "/home/ada/.config/quorvanel-rig");
  env.unset("HOME");
  EXPECT_EQ(config_root().error(), "Could not determine the user configuration directory.");
  env.set("XDG_CONFIG_HOME", "/xdg");
  EXPECT_EQ(config_root().value(), "/xdg/quorvanel-rig");
}

TEST(ToolNumbers, ReadersFollowTheirRules) {
  EXPECT_EQ(number(" 250 \n"), 250u);
  EXPECT_EQ(number("+7"), 7u);
  EXPECT_EQ(number("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "-3", "250.00", "[N/A]", "4294967296", "12a", "++1"}) {
    EXPECT_FALSE(number(bad).has_value()) << bad;
  }
  EXPECT_EQ(optional_float(" 54.32 "), 54.32);
  EXPECT_EQ(optional_float("-1.5e2"), -150.0);
  EXPECT_EQ(optional_float("+3"), 3.0);
  EXPECT_EQ(optional_float(".5"), 0.5);
  for (const char* bad : {"", "[N/A]", "nan", "inf", "1.2.3", "e5", "-", "1e"}) {
    EXPECT_FALSE(optional_float(bad).has_value()) << bad;
  }
  EXPECT_EQ(count_or_zero(" 12227 "), 12227u);
  EXPECT_EQ(count_or_zero("18446744073709551615"), 18446744073709551615ull);
  for (const char* zero : {"", "+", "[N/A]", "18446744073709551616", "-1", "1.5"}) {
    EXPECT_EQ(count_or_zero(zero), 0u) << zero;
  }
}

TEST(Text, LinesDropCarriageReturnsAndTheFinalBreak) {
  auto lines = split_lines("a\r\n\nb\r\nc");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[3], "c");
  EXPECT_EQ(split_lines("x\n").size(), 1u);
  EXPECT_TRUE(split_lines("").empty());
}

TEST(WriteFileAtomic, ReplacesWholeFilesAndKeepsTheOldOneOnFailure) {
  TempDir dir;
  auto target = dir.path() / "file.json";
  ASSERT_TRUE(write_file_atomic(target, "first").has_value());
  ASSERT_TRUE(write_file_atomic(target, "second").has_value());
  EXPECT_EQ(read_file(target).value(), "second");
  if (::geteuid() != 0) {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
    auto failed = write_file_atomic(target, "third");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("(os error 13)"), std::string::npos);
    EXPECT_EQ(read_file(target).value(), "second");
  }
  auto missing_dir = write_file_atomic(dir.path() / "no" / "such" / "file", "x");
  ASSERT_FALSE(missing_dir.has_value());
  EXPECT_EQ(missing_dir.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace rig::host
