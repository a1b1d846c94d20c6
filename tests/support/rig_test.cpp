/*
 * Test kit: a mkdtemp scratch directory removed recursively, environment changes restored from
 * each variable's first saved value, and fake tools linked into a private bin directory that
 * becomes all of PATH. FakeTools owns a TempDir and a ScopedEnv, so canned answers, call logs and
 * environment changes all go with it. invoke runs rig-invoke through the host process runner.
 */
#include "rig_test.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/process.hpp"
#include "host/seams.hpp"

namespace fs = std::filesystem;

namespace rig::test {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "rig-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created path.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only fixtures removable again.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); it.increment(ec)) {
    // Symlinked directories are skipped; ec keeps errors from throwing out of the destructor.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // The iterator does not visit the root itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& contents) const {
  fs::path target = path_ / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << contents;
  return target;
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

void ScopedEnv::remember(const std::string& name) {
  // Only the first change is recorded, so later ones still restore the original value.
  if (saved_.count(name)) return;
  const char* old = std::getenv(name.c_str());
  saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

// Delegation sets up bin, PATH and FAKE_DIR first; kAll then links every file in RIG_FAKES_DIR.
FakeTools::FakeTools(Install which) : FakeTools(std::vector<std::string>{}) {
  if (which == kAll) {
    for (const auto& entry : fs::directory_iterator(RIG_FAKES_DIR)) {
      install(entry.path().filename().string());
    }
  }
}

FakeTools::FakeTools(const std::vector<std::string>& only) {
  fs::create_directories(bin());
  for (const auto& tool : only) install(tool);
  // PATH is replaced, not extended, so only tools in bin are found.
  env_.set("PATH", bin().string());
  env_.set("FAKE_DIR", dir().string());
  env_.unset("FAKE_CALLER_PATH");
  // The fakes stand for the driver: never read a real GPU through the NVML library of the machine
  // that runs the tests. A test of the NVML route points the seam at the fake library after this.
  host::seams().nvml_library.clear();
}

void FakeTools::install(const std::string& tool) {
  std::error_code ec;
  // An existing entry is removed first, since create_symlink fails if the name exists.
  fs::remove(bin() / tool, ec);
  fs::create_symlink(fs::path(RIG_FAKES_DIR) / tool, bin() / tool);
}

void FakeTools::remove(const std::string& tool) {
  std::error_code ec;
  fs::remove(bin() / tool, ec);
}

void FakeTools::script(const std::string& tool, const std::string& body) {
  remove(tool);
  auto path = dir_.write("bin/" + tool, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

std::string FakeTools::canned_name(const std::string& tool, const std::string& key,
                                   const char* suffix) const {
  // Example: tool x, key q, suffix exit gives x.q.exit; an empty key gives x.exit.
  return tool + (key.empty() ? "" : "." + key) + "." + suffix;
}

void FakeTools::output(const std::string& tool, const std::string& text, const std::string& key) {
  write(canned_name(tool, key, "stdout"), text);
}

void FakeTools::error(const std::string& tool, const std::string& text, const std::string& key) {
  write(canned_name(tool, key, "stderr"), text);
}

void FakeTools::exit_code(const std::string& tool, int code, const std::string& key) {
  write(canned_name(tool, key, "exit"), std::to_string(code));
}

std::vector<std::vector<std::string>> FakeTools::calls(const std::string& tool) const {
  std::vector<std::vector<std::string>> result;
  // A tool never called has no log, so the result is empty.
  std::ifstream in(dir() / (tool + ".log"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> args;
    // Each argument is written as [text]; an argument may itself hold brackets, so split
    // only at "][" boundaries.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string body = line.substr(1, line.size() - 2);
      size_t start = 0;
      while (true) {
        auto at = body.find("][", start);
        // At npos the length is huge, so substr takes the rest: [a][b] splits into a and b, []
        // into one empty argument; other lines give an empty list.
        args.push_back(body.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + 2;
      }
    }
    result.push_back(std::move(args));
  }
  return result;
}

void FakeTools::clear_calls(const std::string& tool) const {
  std::error_code ec;
  fs::remove(dir() / (tool + ".log"), ec);
}

InvokeResult invoke(const std::vector<std::string>& args) {
  auto run = host::run_process(RIG_INVOKE_PATH, args);
  InvokeResult r;
  // If the process could not be run, err holds the reason and exit_code stays -1.
  if (!run) {
    r.err = run.error();
    return r;
  }
  r.exit_code = run->exited ? run->exit_code : -1;
  r.out = run->out;
  r.err = run->err;
  return r;
}

std::vector<std::string> object_keys(const std::string& json_text) {
  std::vector<std::string> keys;
  // Without exceptions, bad text parses to a discarded value, which is not an object, so it yields
  // no keys.
  auto value = nlohmann::ordered_json::parse(json_text, nullptr, false);
  if (!value.is_object()) return keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace rig::test
