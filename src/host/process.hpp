#pragma once
// Running external programs. Includes the host helpers that callers of the runner use with it.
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
#include "host/files.hpp"
#include "host/numbers.hpp"
#include "host/probes.hpp"
#include "host/text.hpp"

namespace rig::host {

struct RunOptions {
  // Variables set (or replaced) in the child's environment; everything else is inherited.
  std::vector<std::pair<std::string, std::string>> env;
  // No limit unless given. Never set one where a user may be answering a polkit prompt.
  std::optional<std::chrono::milliseconds> timeout;
  // Most bytes of standard output kept; a child that prints more is stopped.
  std::optional<std::size_t> output_limit;
};

// What a child left behind once it ended.
struct ProcessResult {
  bool exited = false;      // ended through exit(); false when killed by a signal
  int exit_code = -1;       // valid when exited
  int signal = 0;           // valid when !exited
  bool timed_out = false;   // killed because RunOptions::timeout ran out
  std::chrono::milliseconds limit{0};  // the time limit that applied, when timed_out
  bool output_exceeded = false;  // killed because it printed more than RunOptions::output_limit
  std::size_t output_limit = 0;  // the output limit that applied, when output_exceeded
  std::string out;          // standard output, lossily decoded as UTF-8
  std::string err;          // standard error, lossily decoded as UTF-8
  bool success() const { return exited && exit_code == 0 && !timed_out && !output_exceeded; }
};

// Starts `program` (looked up on PATH when it has no slash) with exactly `args`, standard
// input empty, both streams captured in full, and waits for it. The child inherits no open
// file of this process beyond its three standard streams. Fails only when the child
// could not be started, with "Could not run {program}: {os message} (os error N)".
Result<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const RunOptions& options = {});

// Starts a program without waiting for it: it inherits this process's standard streams (and no
// other open file) and its environment, and a thread of its own reaps it when it ends.
// Fails with the system's error text.
Result<pid_t> spawn_unwaited(const std::string& program, const std::vector<std::string>& args);

// Keeps a variable of this process's own environment out of every child's: for settings meant
// for this process and the ones its libraries start, not for the programs it runs. Call before
// any child is started.
void withhold_from_children(std::string name);

// The standard output of a program that exited with 0, or one message naming it:
// "Could not run {}: {}" or "{} failed: {trimmed stderr}".
Result<std::string> command_output(const std::string& program, const std::vector<std::string>& args,
                                   const RunOptions& options = {});

// The "{} failed: {}" message for a finished child; a child stopped at its time limit is
// reported as "{} failed: it did not finish within N seconds", one stopped at its output limit
// as "{} failed: its output was larger than N MiB".
std::string failure_message(const std::string& program, const ProcessResult& result);

// Options for every read-only query of another program (the driver's tools, the system's
// tools, flatpak): a wedged driver can leave nvidia-smi hanging, a broken flatpak can hang on
// its own, and the window and the live figures must not hang with them.
RunOptions probe_options();

}  // namespace rig::host
