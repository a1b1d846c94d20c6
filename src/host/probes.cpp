/*
 * Probes of the host: a PATH lookup, whether the real user id is 0, where the configuration lives
 * and the wall-clock time. is_root takes its override and the status file path from seams(), so
 * tests can replace both.
 */
#include "host/probes.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "host/files.hpp"
#include "host/seams.hpp"
#include "host/text.hpp"

namespace rig::host {

bool has_command(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    // An empty PATH entry stands for the current directory: with PATH "/usr/bin::/bin", "x" is
    // tried as "/usr/bin/x", then "x", then "/bin/x".
    std::string_view entry = rest.substr(0, colon);
    std::filesystem::path candidate =
        entry.empty() ? std::filesystem::path(name) : std::filesystem::path(entry) / name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

bool is_root() {
  const Seams& s = seams();
  // A set override decides alone; the status file is not read.
  if (s.root_override) return *s.root_override;
  // The status file is about 1.5 KiB.
  auto text = read_file(s.proc_self_status, 64 * 1024);
  if (!text) return false;
  for (auto line : split_lines(*text)) {
    // Only the first "Uid:" line counts; with none, or an unreadable file, the answer is false.
    if (line.substr(0, 4) != "Uid:") continue;
    // The pieces between runs of white space; the second is the real user id.
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    std::string_view rest = line;
    std::string_view pieces[2];
    for (auto& piece : pieces) {
      std::size_t start = 0;
      while (start < rest.size() && white(rest[start])) ++start;
      std::size_t end = start;
      while (end < rest.size() && !white(rest[end])) ++end;
      piece = rest.substr(start, end - start);
      rest.remove_prefix(end);
    }
    // For "Uid:\t0\t1000\t1000\t1000" the pieces are "Uid:" and "0", so this returns true.
    return pieces[1] == "0";
  }
  return false;
}

Result<std::filesystem::path> config_root() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME is ignored and $HOME/.config is used instead.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr) {
    base = std::filesystem::path(home) / ".config";
  } else {
    return fail("Could not determine the user configuration directory.");
  }
  return base / "quorvanel-rig";
}

std::uint64_t unix_now() {
  struct timespec ts;
  // A clock read that fails also gives 0.
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec);
}

}  // namespace rig::host
