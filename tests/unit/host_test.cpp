#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "host/process.hpp"
#include "host/seams.hpp"
#include "bounded_wait.hpp"
#include "rig_test.hpp"
#include "work_meter.hpp"

// Every umask() call of the library lands here (the test program's definition wins over the C
// library's), so a test can tell whether the process-wide mask was touched.
std::atomic<int> umask_calls{0};
extern "C" mode_t umask(mode_t mask) {
  ++umask_calls;
  return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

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
  auto out = command_output("forever", {}, RunOptions{{}, std::chrono::milliseconds(200)});
  ASSERT_FALSE(out.has_value());
  // Only a child stopped at its limit reads so; one that ended by itself would not.
  EXPECT_EQ(out.error(), "forever failed: it did not finish within 200 milliseconds");
}

// A child that hands its streams away is still waited for: its exit status once it ends, or
// the time limit when it does not.
TEST(CommandOutput, TimeLimitCoversTheWaitAfterTheStreamsClose) {
  FakeTools fake(FakeTools::kNone);
  fake.script("lingers", "exec >/dev/null 2>&1; /bin/sleep 0.3; exit 3");
  fake.script("stays", "exec >/dev/null 2>&1; exec /bin/sleep 30");
  struct Case {
    const char* program;
    bool timed_out;
  };
  for (const Case c : {Case{"lingers", false}, Case{"stays", true}}) {
    // "lingers" ends by itself well inside its limit; "stays" would outlast its limit a hundred times.
    auto run = run_process(c.program, {}, RunOptions{{}, std::chrono::milliseconds(c.timed_out ? 300 : 60000)});
    ASSERT_TRUE(run.has_value()) << c.program;
    EXPECT_EQ(run->timed_out, c.timed_out) << c.program;
    // The exit status proves the wait went on after the streams closed.
    if (!c.timed_out) EXPECT_EQ(run->exit_code, 3);
    if (c.timed_out) EXPECT_EQ(run->signal, SIGKILL);
  }
}

TEST(CommandOutput, EnvironmentAdditionsReachTheChild) {
  FakeTools fake(FakeTools::kNone);
  fake.script("show-env", "printf '%s|%s' \"$DISPLAY\" \"$FAKE_DIR\"");
  auto out = command_output("show-env", {}, RunOptions{{{"DISPLAY", ":7"}}, std::nullopt});
  EXPECT_EQ(out.value(), ":7|" + fake.dir().string());
}

// A withheld variable reaches no child, whichever way it starts; the rest of the environment
// does.
TEST(CommandOutput, WithheldVariablesReachNoChild) {
  FakeTools fake(FakeTools::kNone);
  ScopedEnv env;
  env.set("RIG_TEST_WITHHELD", "yes");
  withhold_from_children("RIG_TEST_WITHHELD");
  fake.script("show", "printf '%s|%s' \"${RIG_TEST_WITHHELD-unset}\" \"$FAKE_DIR\" > \"$FAKE_DIR/seen.tmp\"; "
                      "/bin/mv \"$FAKE_DIR/seen.tmp\" \"$FAKE_DIR/seen\"");
  const std::string expected = "unset|" + fake.dir().string();
  auto seen = [&] { return read_file(fake.dir() / "seen", test::kReadBackLimit).value_or(""); };

  ASSERT_TRUE(run_process("show", {}).has_value());
  EXPECT_EQ(seen(), expected);
  ASSERT_TRUE(run_process("show", {}, RunOptions{{{"OTHER", "1"}}, std::nullopt}).has_value());
  EXPECT_EQ(seen(), expected);

  std::filesystem::remove(fake.dir() / "seen");
  ASSERT_TRUE(spawn_unwaited("show", {}).has_value());
  for (auto until = std::chrono::steady_clock::now() + test::kGenerousWait;
       seen().empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen(), expected);
}

TEST(CommandOutput, OutputLimitStopsAProgramThatPrintsForever) {
  FakeTools fake(FakeTools::kNone);
  // 256 MiB, as good as endless here: reading stops soon after the limit.
  fake.script("endless", "/usr/bin/yes 0123456789abcdef | /usr/bin/head -c 268435456");
  RunOptions options;
  options.output_limit = 1024 * 1024;
  options.timeout = std::chrono::seconds(120);
  const std::uint64_t before = test::bytes_read_so_far();
  auto run = run_process("endless", {}, options);
  ASSERT_TRUE(run.has_value());
  EXPECT_LT(test::bytes_read_so_far() - before, 8u << 20);
  EXPECT_TRUE(run->output_exceeded);
  EXPECT_FALSE(run->timed_out);
  EXPECT_FALSE(run->success());
  EXPECT_EQ(run->out.size(), 1024u * 1024u);
  EXPECT_EQ(failure_message("endless", *run), "endless failed: its output was larger than 1 MiB");
  // Output of exactly the limit is whole.
  fake.script("exact", "/usr/bin/head -c 1048576 /dev/zero");
  auto exact = run_process("exact", {}, options);
  ASSERT_TRUE(exact.has_value());
  EXPECT_TRUE(exact->success());
  EXPECT_EQ(exact->out.size(), 1024u * 1024u);
}

// Started with RIG_TEST_LIST_FDS set, this program is the child of the descriptor test: before
// anything else runs it lists its open descriptors (on standard output for "-", else into the
// named file) and leaves.
const bool kListingChild = [] {
  const char* target = std::getenv("RIG_TEST_LIST_FDS");
  if (target == nullptr) return false;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) ::_exit(3);
  std::vector<int> fds;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds) text += std::to_string(fd) + "\n";
  int out = std::string_view(target) == "-" ? 1 : ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ssize_t written = ::write(out, text.data(), text.size());
  ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 4);
}();

TEST(Children, InheritOnlyTheStandardStreams) {
  // Descriptors a library might leave open without close-on-exec.
  int leaked_file = ::open("/dev/null", O_RDONLY);
  int leaked_pipe[2];
  ASSERT_GE(leaked_file, 3);
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  auto listed = command_output(self, {}, RunOptions{{{"RIG_TEST_LIST_FDS", "-"}}, std::nullopt});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(*listed, "0\n1\n2\n");

  TempDir dir;
  auto out = dir.path() / "fds";
  ScopedEnv env;
  env.set("RIG_TEST_LIST_FDS", out.string());
  auto pid = spawn_unwaited(self, {});
  env.unset("RIG_TEST_LIST_FDS");
  ASSERT_TRUE(pid.has_value()) << pid.error();
  auto deadline = std::chrono::steady_clock::now() + test::kGenerousWait;
  std::optional<std::string> text;
  while (!(text = read_file(out, test::kReadBackLimit)).has_value() || text->empty()) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(text.value_or("(nothing)"), "0\n1\n2\n");

  ::close(leaked_file);
  ::close(leaked_pipe[0]);
  ::close(leaked_pipe[1]);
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
  EXPECT_EQ(read_file(target, test::kReadBackLimit).value(), "second");
  if (::geteuid() != 0) {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
    auto failed = write_file_atomic(target, "third");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("(os error 13)"), std::string::npos);
    EXPECT_EQ(read_file(target, test::kReadBackLimit).value(), "second");
  }
  auto missing_dir = write_file_atomic(dir.path() / "no" / "such" / "file", "x");
  ASSERT_FALSE(missing_dir.has_value());
  EXPECT_EQ(missing_dir.error(), "No such file or directory (os error 2)");
}

TEST(WriteFileAtomic, GivesTheModeOfANewFileWithoutTouchingTheUmask) {
  TempDir dir;
  const mode_t old_mask = static_cast<mode_t>(::syscall(SYS_umask, 027));
  umask_calls = 0;
  ASSERT_TRUE(write_file_atomic(dir.path() / "a", "x").has_value());
  ::syscall(SYS_umask, 077);
  ASSERT_TRUE(write_file_atomic(dir.path() / "b", "x").has_value());
  // Replacing a file gives it the same new-file mode.
  ASSERT_TRUE(write_file_atomic(dir.path() / "a", "y").has_value());
  const mode_t mask_after = static_cast<mode_t>(::syscall(SYS_umask, old_mask));
  EXPECT_EQ(umask_calls.load(), 0) << "the process-wide file-creation mask was changed";
  EXPECT_EQ(mask_after, 077);
  struct stat a, b;
  ASSERT_EQ(::stat((dir.path() / "a").c_str(), &a), 0);
  ASSERT_EQ(::stat((dir.path() / "b").c_str(), &b), 0);
  EXPECT_EQ(a.st_mode & 0777, 0600u);
  EXPECT_EQ(b.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(dir.path() / "a", test::kReadBackLimit).value(), "y");
  // Nothing but the two files is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(ReadFile, OnlyRegularFilesAreReadAndReadErrorsAreNotEmptyFiles) {
  TempDir dir;
  const std::size_t cap = 1024;
  EXPECT_EQ(read_file(dir.write("plain", "text\n"), cap).value(), "text\n");
  EXPECT_EQ(read_file(dir.write("empty", ""), cap).value(), "");
  EXPECT_FALSE(read_file(dir.path() / "missing", cap).has_value());
  // A directory opens, but reading it fails.
  EXPECT_FALSE(read_file(dir.path(), cap).has_value());
  // A FIFO without a writer would block a plain open for ever.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  std::optional<std::string> fifo = "not read";
  test::expect_returns("read_file of a FIFO", [&] { fifo = read_file(dir.path() / "fifo", cap); });
  EXPECT_FALSE(fifo.has_value());
  EXPECT_FALSE(read_file("/dev/null", cap).has_value());
  // A link to a regular file is followed.
  std::filesystem::create_symlink(dir.path() / "plain", dir.path() / "link");
  EXPECT_EQ(read_file(dir.path() / "link", cap).value(), "text\n");
}

TEST(ReadFile, AFileOverTheCapIsNotReadAtAll) {
  TempDir dir;
  const std::size_t cap = 100000;
  struct Case {
    std::size_t size;
    bool read;
  } cases[] = {{cap - 1, true}, {cap, true}, {cap + 1, false}, {10 * cap, false}};
  for (const auto& c : cases) {
    auto path = dir.write("file", std::string(c.size, 'x'));
    auto text = read_file(path, cap);
    ASSERT_EQ(text.has_value(), c.read) << c.size;
    if (c.read) EXPECT_EQ(text->size(), c.size);
  }
  EXPECT_EQ(read_file(dir.write("empty", ""), 0).value(), "");
  EXPECT_FALSE(read_file(dir.write("one", "1"), 0).has_value());

  // 2 GiB on disk, none of it stored: refused by its size before a byte is read.
  auto sparse = dir.write("sparse", "");
  std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);
  std::uint64_t before = test::bytes_read_so_far();
  EXPECT_FALSE(read_file(sparse, 1 << 20).has_value());
  EXPECT_LT(test::bytes_read_so_far() - before, 4096u);
}

// Files under /proc report a size of 0 whatever they hold: the cap stops the reading itself.
TEST(ReadFile, AProcFileIsCutOffAtTheCap) {
  auto status = read_file("/proc/self/status", 64 * 1024);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("Uid:"), std::string::npos);
  ASSERT_GT(status->size(), 200u);
  EXPECT_FALSE(read_file("/proc/self/status", 100).has_value());
  EXPECT_EQ(read_file("/proc/self/status", status->size() + 64).has_value(), true);

  // /proc/self/pagemap holds eight bytes for every page of the address space (terabytes), and
  // reports 0 as its size: only a little more than the cap may be read.
  std::uint64_t before = test::bytes_read_so_far();
  EXPECT_FALSE(read_file("/proc/self/pagemap", 1 << 20).has_value());
  EXPECT_LT(test::bytes_read_so_far() - before, 2u << 20);
}

}  // namespace
}  // namespace rig::host
