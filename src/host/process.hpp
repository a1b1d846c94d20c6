#pragma once
// Running external programs and the small host probes several commands share.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/common.hpp"

namespace rig::host {

struct RunOptions {
  // Variables set (or replaced) in the child's environment; everything else is inherited.
  std::vector<std::pair<std::string, std::string>> env;
  // No limit unless given. Never set one where a user may be answering a polkit prompt.
  std::optional<std::chrono::milliseconds> timeout;
};

// What a child left behind once it ended.
struct ProcessResult {
  bool exited = false;      // ended through exit(); false when killed by a signal
  int exit_code = -1;       // valid when exited
  int signal = 0;           // valid when !exited
  bool timed_out = false;   // killed because RunOptions::timeout ran out
  std::chrono::milliseconds limit{0};  // the time limit that applied, when timed_out
  std::string out;          // standard output, lossily decoded as UTF-8
  std::string err;          // standard error, lossily decoded as UTF-8
  bool success() const { return exited && exit_code == 0 && !timed_out; }
};

// Starts `program` (looked up on PATH when it has no slash) with exactly `args`, standard
// input empty, both streams captured in full, and waits for it. Fails only when the child
// could not be started, with "Could not run {program}: {os message} (os error N)".
Result<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const RunOptions& options = {});

// Starts a program without waiting for it: it inherits this process's streams and environment,
// and a thread of its own reaps it when it ends. Fails with the system's error text.
Result<pid_t> spawn_unwaited(const std::string& program, const std::vector<std::string>& args);

// The standard output of a program that exited with 0, or one message naming it:
// "Could not run {}: {}" or "{} failed: {trimmed stderr}".
Result<std::string> command_output(const std::string& program, const std::vector<std::string>& args,
                                   const RunOptions& options = {});

// The "{} failed: {}" message for a finished child; a child stopped at its time limit is
// reported as "{} failed: it did not finish within N seconds".
std::string failure_message(const std::string& program, const ProcessResult& result);

// Options for the read-only queries of the driver's tools: a wedged driver can leave nvidia-smi
// hanging, and the window and the live figures must not hang with it.
RunOptions probe_options();

// Whether a regular file of that name is in a PATH directory (execute bit not checked).
bool has_command(std::string_view name);

// Whether the real user id in /proc/self/status is 0.
bool is_root();

// quorvanel-rig under XDG_CONFIG_HOME (when absolute) or under $HOME/.config.
Result<std::filesystem::path> config_root();

// Tool-output numbers.
std::optional<std::uint32_t> number(std::string_view text);
std::optional<double> optional_float(std::string_view text);
std::uint64_t count_or_zero(std::string_view text);

// Text helpers used when reading files and tool output.
std::string_view trim(std::string_view text);
// Splits at line feeds, dropping a carriage return that ends a line. A final line feed
// does not produce an empty last line.
std::vector<std::string_view> split_lines(std::string_view text);
// The first line that is not blank after trimming, as read (surrounding spaces kept).
std::optional<std::string_view> first_nonblank_line(std::string_view text);
// Splits at every occurrence of `sep`, trimming white space around each piece.
std::vector<std::string_view> split_trimmed(std::string_view text, char sep);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The system's text for an error number: "No such file or directory (os error 2)".
std::string system_error(int errnum);

// Writes `contents` to a temporary file beside `path`, flushes it and renames it over
// `path`, so readers see either the old or the new file, never a partial one.
// Fails with system_error() of the first step that failed.
Status write_file_atomic(const std::filesystem::path& path, std::string_view contents);

// Whole seconds since the Unix epoch, 0 when the clock reads earlier.
std::uint64_t unix_now();

}  // namespace rig::host
