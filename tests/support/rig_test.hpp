#pragma once
// Test kit: scratch directories, environment changes undone at the end of a test, the fake
// tools of tests/fakes/bin on PATH, and running build/rig-invoke.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rig::test {

// The cap for files a test reads back: what the code under test wrote, fixtures, fake tools' logs.
inline constexpr std::size_t kReadBackLimit = 16 * 1024 * 1024;

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the directory, creating parent directories.
  std::filesystem::path write(const std::string& relative, const std::string& contents) const;

 private:
  std::filesystem::path path_;
};

// Sets or unsets environment variables; the old values come back on destruction.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// The fake tools on PATH. PATH holds only a private bin directory with the chosen fakes, so a
// tool that is not installed there is missing, as on a machine without it.
class FakeTools {
 public:
  enum Install { kAll, kNone };
  // Installs every fake, none of them, or only the named ones.
  explicit FakeTools(Install install = kAll);
  explicit FakeTools(const std::vector<std::string>& only);
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }

  void install(const std::string& tool);
  void remove(const std::string& tool);
  // Installs a tool of the test's own: a /bin/sh script with the given body.
  void script(const std::string& tool, const std::string& body);

  // Canned answers, for every call of the tool or for one variant (the fake's KEY).
  void output(const std::string& tool, const std::string& text, const std::string& key = "");
  void error(const std::string& tool, const std::string& text, const std::string& key = "");
  void exit_code(const std::string& tool, int code, const std::string& key = "");

  // The argument lists the tool received, one per call, in order.
  std::vector<std::vector<std::string>> calls(const std::string& tool) const;
  void clear_calls(const std::string& tool) const;

  std::filesystem::path write(const std::string& relative, const std::string& contents) const {
    return dir_.write(relative, contents);
  }
  ScopedEnv& env() { return env_; }

 private:
  std::string canned_name(const std::string& tool, const std::string& key, const char* suffix) const;
  TempDir dir_;
  ScopedEnv env_;
};

struct InvokeResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs build/rig-invoke with the given arguments in the current environment.
InvokeResult invoke(const std::vector<std::string>& args);

// Parses JSON text keeping key order (as the page receives it).
std::vector<std::string> object_keys(const std::string& json_text);

}  // namespace rig::test
