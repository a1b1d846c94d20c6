// The yardstick for the live sampling cost: spawns a program with each recorded argument list in
// turn, reads all it prints and waits for it, the least any sampler has to do per call.
//
//   rig-bench-spawn PROGRAM CALLS_FILE
//
// CALLS_FILE holds one call a line, each argument in [ ] (the fake tools' log format). Prints
// "calls <n> self_us <CPU of this process> children_us <CPU of the spawned programs>".
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::vector<std::string> parse_call(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size() && line[i] == '[') {
    std::size_t end = line.find(']', i + 1);
    if (end == std::string::npos) break;
    args.push_back(line.substr(i + 1, end - i - 1));
    i = end + 1;
  }
  return args;
}

long long micros(const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; }

bool run_once(const std::string& program, const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return false;
  }
  char buffer[4096];
  std::string text;
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROGRAM CALLS_FILE\n", argv[0]);
    return 2;
  }
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) calls.push_back(parse_call(line));
  }
  if (calls.empty()) {
    std::fprintf(stderr, "%s: no calls in %s\n", argv[0], argv[2]);
    return 1;
  }
  rusage before_self{}, before_children{}, after_self{}, after_children{};
  getrusage(RUSAGE_SELF, &before_self);
  getrusage(RUSAGE_CHILDREN, &before_children);
  for (const auto& call : calls) {
    if (!run_once(argv[1], call)) {
      std::fprintf(stderr, "%s: %s failed or printed nothing\n", argv[0], argv[1]);
      return 1;
    }
  }
  getrusage(RUSAGE_SELF, &after_self);
  getrusage(RUSAGE_CHILDREN, &after_children);
  auto cpu = [](const rusage& r) { return micros(r.ru_utime) + micros(r.ru_stime); };
  std::printf("calls %zu self_us %lld children_us %lld\n", calls.size(), cpu(after_self) - cpu(before_self),
              cpu(after_children) - cpu(before_children));
  return 0;
}
