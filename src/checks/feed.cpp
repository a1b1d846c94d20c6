#include "checks/feed.hpp"

#include <chrono>

#include "host/process.hpp"

namespace rig {

namespace {

// curl's exit status when a download is larger than --max-filesize.
constexpr int kCurlFileTooLarge = 63;

}  // namespace

std::vector<std::string> feed_curl_arguments(std::string_view address, int seconds) {
  return {"-q",
          "-fsSL",
          "--proto",
          "=https",
          "--proto-redir",
          "=https",
          "--max-filesize",
          std::to_string(kFeedSizeLimit),
          "--max-time",
          std::to_string(seconds),
          std::string(address)};
}

Result<std::string> fetch_feed(std::string_view address, int seconds, const std::string& too_large) {
  // curl keeps its own time limit; the runner's, a little longer, only guards against a curl
  // that ignores it. The runner also stops reading past the size limit, whatever curl does.
  host::RunOptions options;
  options.timeout = std::chrono::seconds(seconds + 3);
  options.output_limit = kFeedSizeLimit;
  auto run = host::run_process("curl", feed_curl_arguments(address, seconds), options);
  if (!run) return fail(run.error());
  if (run->output_exceeded || (run->exited && run->exit_code == kCurlFileTooLarge)) return fail(too_large);
  if (!run->success()) return fail(host::failure_message("curl", *run));
  return std::move(run->out);
}

}  // namespace rig
