// The tuning file's JSON both ways, and the atomic write. The reader takes only this program's
// own format: one object of known keys, plain numbers, strings without escapes beyond \" and \\.
#include "tuning.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace rig::helper {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Writes only the value members, without braces, so tuning_json can splice them into its own
// object. A key listed in nulls is written as null, but only coreOffsetMhz, memoryOffsetMhz and
// clockLock look at nulls; powerLimitW, persistence and fan are always written from their values.
std::string values_json(const TuningValues& v, const std::vector<std::string>& nulls) {
  auto held = [&](const char* key) {
    for (const auto& n : nulls) {
      if (n == key) return true;
    }
    return false;
  };
  // The first member carries no leading comma; every later member starts with one.
  std::string out = "\"powerLimitW\":" + std::to_string(v.power_limit_w);
  out += ",\"persistence\":" + std::string(v.persistence ? "true" : "false");
  out += ",\"coreOffsetMhz\":" + (held("coreOffsetMhz") ? "null" : std::to_string(v.core_offset_mhz));
  out += ",\"memoryOffsetMhz\":" + (held("memoryOffsetMhz") ? "null" : std::to_string(v.memory_offset_mhz));
  out += ",\"clockLock\":";
  if (v.clock_lock && !held("clockLock")) {
    out += "{\"minMhz\":" + std::to_string(v.clock_lock->min_mhz) + ",\"maxMhz\":" +
           std::to_string(v.clock_lock->max_mhz) + "}";
  } else {
    out += "null";
  }
  out += ",\"fan\":";
  // A curve takes precedence over a target percentage, and with neither set the fan is the string
  // "auto"; for example a target of 60 gives "fan":{"targetPct":60}. parse_tuning accepts these
  // three forms.
  if (v.fan_curve) {
    out += "{\"curve\":" + curve_json(*v.fan_curve) + "}";
  } else {
    out += v.fan_target_pct ? "{\"targetPct\":" + std::to_string(*v.fan_target_pct) + "}" : std::string("\"auto\"");
  }
  return out;
}

// The first point has no leading comma; two points (40 °C, 30 %) and (70 °C, 80 %) give
// {"points":[{"tempC":40,"pct":30},{"tempC":70,"pct":80}],...} followed by the three scalar keys.
std::string curve_json(const fan_curve::Curve& c) {
  std::string out = "{\"points\":[";
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    out += (i ? ",{\"tempC\":" : "{\"tempC\":") + std::to_string(c.points[i].temp_c) + ",\"pct\":" +
           std::to_string(c.points[i].pct) + "}";
  }
  out += "],\"hysteresisC\":" + std::to_string(c.hysteresis_c) + ",\"spinDownS\":" + std::to_string(c.spin_down_s) +
         ",\"autoBelowC\":" + std::to_string(c.auto_below_c) + "}";
  return out;
}

// Builds one top-level object: version, the four GPU identity strings, driverVersion, confirmedAt
// and then the flat value members, ending in a newline. parse_tuning reads back exactly these
// keys.
std::string tuning_json(const Tuning& t) {
  std::string out = "{\"version\":" + std::to_string(kTuningVersion) + ",\"gpu\":{\"pciBusId\":" +
                    json_string(t.gpu.pci_bus_id) + ",\"pciDeviceId\":" + json_string(t.gpu.pci_device_id) +
                    ",\"pciSubsystemId\":" + json_string(t.gpu.pci_subsystem_id) + ",\"uuid\":" +
                    json_string(t.gpu.uuid) + "},\"driverVersion\":" + json_string(t.driver_version) +
                    ",\"confirmedAt\":" + std::to_string(t.confirmed_at) + "," + values_json(t.values) + "}\n";
  return out;
}

// ---- reading --------------------------------------------------------------------------------

namespace {

// One parsed JSON node; only the fields that match kind carry meaning. Numbers are whole numbers
// only, and an object's members are keyed by name, with duplicate names refused by the Reader.
struct Value {
  enum Kind { kNull, kBool, kNumber, kString, kObject, kArray } kind = kNull;
  bool boolean = false;
  long long number = 0;
  std::string text;
  std::map<std::string, std::unique_ptr<Value>> members;
  std::vector<std::unique_ptr<Value>> items;
};

// Far more than any field of the file holds; a longer array is not this program's.
constexpr std::size_t kMaxItems = 16;

// A recursive-descent reader over a borrowed string; i_ is the cursor. Any failure returns nullptr
// and leaves i_ wherever it stopped, so the caller discards the whole parse.
class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  // The text must hold exactly one value with nothing but whitespace after it; for example "{} x"
  // is refused.
  std::unique_ptr<Value> document() {
    auto v = value(0);
    blanks();
    if (!v || i_ != s_.size()) return nullptr;
    return v;
  }

 private:
  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  // Steps over `c` when it comes next.
  bool take(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  // Matches a literal at the cursor and steps over it; the compare copes with fewer than n
  // characters left, and in that case there is no match.
  bool word(const char* w) {
    std::size_t n = std::strlen(w);
    if (s_.compare(i_, n, w) != 0) return false;
    i_ += n;
    return true;
  }
  std::optional<std::string> string() {
    if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
    std::string out;
    for (++i_; i_ < s_.size(); ++i_) {
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c == '\\') {
        if (++i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\\')) return std::nullopt;
        c = s_[i_];
      }
      out += c;
    }
    return std::nullopt;
  }
  // The depth counts up to 5 for the deepest value: document 0, fan 1, curve 2, points 3, point 4,
  // the point's number 5.
  std::unique_ptr<Value> value(int depth) {
    // The deepest value of the file: a curve point's number, {fan:{curve:{points:[{tempC:N}]}}}.
    if (depth > 5) return nullptr;
    blanks();
    auto v = std::make_unique<Value>();
    if (i_ >= s_.size()) return nullptr;
    // c is read before word() moves the cursor, because the string and number branches below rely
    // on it.
    char c = s_[i_];
    if (word("null")) return v;
    if (word("true") || word("false")) {
      v->kind = Value::kBool;
      // After a match the cursor sits past the word: "true" ends in "ue" and "false" ends in "se",
      // so the last two characters tell the two words apart.
      v->boolean = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';
      return v;
    }
    if (c == '"') {
      auto text = string();
      if (!text) return nullptr;
      v->kind = Value::kString;
      v->text = *text;
      return v;
    }
    // Only an optional minus sign followed by digits is taken. A fraction or exponent such as 1.5
    // leaves ".5" behind, and the enclosing array, object or document then fails. The bounds are
    // halves of long long.
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t start = i_;
      if (c == '-') ++i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      std::string digits = s_.substr(start, i_ - start);
      long long n = 0;
      bool ok = c == '-' ? parse_signed(digits, LLONG_MIN / 2, LLONG_MAX / 2, n)
                         : parse_unsigned(digits, 0, LLONG_MAX / 2, n);
      if (!ok) return nullptr;
      v->kind = Value::kNumber;
      v->number = n;
      return v;
    }
    // An empty array is allowed. The size check runs before the push, so a 17th item is refused; a
    // trailing comma as in [1,] fails because "]" is not a value.
    if (take('[')) {
      v->kind = Value::kArray;
      blanks();
      if (take(']')) return v;
      while (true) {
        auto item = value(depth + 1);
        if (!item || v->items.size() >= kMaxItems) return nullptr;
        v->items.push_back(std::move(item));
        blanks();
        if (take(',')) continue;
        return take(']') ? std::move(v) : nullptr;
      }
    }
    // Keys must be strings, and a key seen a second time refuses the whole object.
    if (!take('{')) return nullptr;
    v->kind = Value::kObject;
    blanks();
    if (take('}')) return v;
    while (true) {
      blanks();
      auto key = string();
      blanks();
      if (!key || !take(':')) return nullptr;
      auto member = value(depth + 1);
      if (!member || v->members.count(*key) != 0) return nullptr;
      v->members.emplace(*key, std::move(member));
      blanks();
      if (take(',')) continue;
      return take('}') ? std::move(v) : nullptr;
    }
  }

  // A reference, so the text must outlive the Reader; in parse_tuning the Reader is a temporary
  // that ends with its full expression.
  const std::string& s_;
  std::size_t i_ = 0;
};

// A member of the wrong kind is treated the same as a missing one.
const Value* member(const Value& object, const char* key, Value::Kind kind) {
  auto it = object.members.find(key);
  if (it == object.members.end() || it->second->kind != kind) return nullptr;
  return it->second.get();
}

// Small numbers only: anything else is out of every curve range anyway.
std::optional<int> small(const Value& object, const char* key) {
  // Values outside ±1,000,000 are refused before the cast, so the cast to int can never overflow.
  const Value* v = member(object, key, Value::kNumber);
  if (v == nullptr || v->number < -1000000 || v->number > 1000000) return std::nullopt;
  return static_cast<int>(v->number);
}

// A curve as curve_json writes it, every key present, and one fan_curve::check accepts.
std::optional<fan_curve::Curve> parse_curve(const Value& v) {
  if (v.kind != Value::kObject) return std::nullopt;
  const Value* points = member(v, "points", Value::kArray);
  auto hysteresis = small(v, "hysteresisC");
  auto spin_down = small(v, "spinDownS");
  auto auto_below = small(v, "autoBelowC");
  if (points == nullptr || !hysteresis || !spin_down || !auto_below) return std::nullopt;
  fan_curve::Curve curve;
  for (const auto& item : points->items) {
    if (item->kind != Value::kObject) return std::nullopt;
    auto temp = small(*item, "tempC");
    auto pct = small(*item, "pct");
    if (!temp || !pct) return std::nullopt;
    curve.points.push_back({*temp, *pct});
  }
  curve.hysteresis_c = *hysteresis;
  curve.spin_down_s = *spin_down;
  curve.auto_below_c = *auto_below;
  if (fan_curve::check(curve)) return std::nullopt;
  return curve;
}

}  // namespace

// The version is checked before any other key, so a file of another version gets its own message.
// Unknown keys are ignored, and error is set only when the parse fails.
std::optional<Tuning> parse_tuning(const std::string& text, std::string& error) {
  auto doc = Reader(text).document();
  if (!doc || doc->kind != Value::kObject) {
    error = "it is not a JSON object";
    return std::nullopt;
  }
  const Value* version = member(*doc, "version", Value::kNumber);
  if (version == nullptr || version->number != kTuningVersion) {
    error = "its version is " + (version ? std::to_string(version->number) : std::string("missing")) +
            ", this program reads version " + std::to_string(kTuningVersion);
    return std::nullopt;
  }
  Tuning t;
  // The lambda returns std::nullopt, which converts to an empty optional<Tuning> at each return
  // bad(...).
  auto bad = [&](const char* key) {
    error = std::string("its \"") + key + "\" is missing or out of range";
    return std::nullopt;
  };
  const Value* gpu = member(*doc, "gpu", Value::kObject);
  if (gpu == nullptr) return bad("gpu");
  const char* gpu_keys[] = {"pciBusId", "pciDeviceId", "pciSubsystemId", "uuid"};
  std::string* gpu_slots[] = {&t.gpu.pci_bus_id, &t.gpu.pci_device_id, &t.gpu.pci_subsystem_id, &t.gpu.uuid};
  // Each of the four identity strings must be present and non-empty; driverVersion, by contrast,
  // may be empty.
  for (int k = 0; k < 4; ++k) {
    const Value* v = member(*gpu, gpu_keys[k], Value::kString);
    if (v == nullptr || v->text.empty()) return bad(gpu_keys[k]);
    *gpu_slots[k] = v->text;
  }
  const Value* driver = member(*doc, "driverVersion", Value::kString);
  if (driver == nullptr) return bad("driverVersion");
  t.driver_version = driver->text;
  const Value* at = member(*doc, "confirmedAt", Value::kNumber);
  if (at == nullptr) return bad("confirmedAt");
  // confirmedAt has no range check of its own beyond the Reader's number bounds.
  t.confirmed_at = at->number;
  // The same bounds as the single operations.
  const Value* power = member(*doc, "powerLimitW", Value::kNumber);
  // The power limit must lie between 1 and 100000 W; 0 is refused.
  if (power == nullptr || power->number < 1 || power->number > 100000) return bad("powerLimitW");
  t.values.power_limit_w = static_cast<unsigned>(power->number);
  const Value* persistence = member(*doc, "persistence", Value::kBool);
  if (persistence == nullptr) return bad("persistence");
  t.values.persistence = persistence->boolean;
  const Value* core = member(*doc, "coreOffsetMhz", Value::kNumber);
  if (core == nullptr || core->number < kCoreMin || core->number > kCoreMax) return bad("coreOffsetMhz");
  t.values.core_offset_mhz = static_cast<int>(core->number);
  const Value* memory = member(*doc, "memoryOffsetMhz", Value::kNumber);
  if (memory == nullptr || memory->number < kMemoryMin || memory->number > kMemoryMax) return bad("memoryOffsetMhz");
  t.values.memory_offset_mhz = static_cast<int>(memory->number);
  // The clockLock key must be present even when it holds null, which means no lock. An object
  // needs minMhz of at least kLockMin, maxMhz of at most kLockMax, and max not below min; for
  // example min 1500 with max 1200 is refused.
  auto lock_it = doc->members.find("clockLock");
  if (lock_it == doc->members.end()) return bad("clockLock");
  if (lock_it->second->kind != Value::kNull) {
    const Value* lo = lock_it->second->kind == Value::kObject ? member(*lock_it->second, "minMhz", Value::kNumber) : nullptr;
    const Value* hi = lock_it->second->kind == Value::kObject ? member(*lock_it->second, "maxMhz", Value::kNumber) : nullptr;
    if (lo == nullptr || hi == nullptr || lo->number < kLockMin || hi->number > kLockMax || hi->number < lo->number) {
      return bad("clockLock");
    }
    t.values.clock_lock = ClockLock{static_cast<unsigned>(lo->number), static_cast<unsigned>(hi->number)};
  }
  auto fan_it = doc->members.find("fan");
  if (fan_it == doc->members.end()) return bad("fan");
  // An object that holds "curve" is read as a curve, and any targetPct beside it is ignored. An
  // object without a curve must hold a targetPct in range. The string "auto" leaves both fan
  // fields unset, and anything else is refused.
  if (fan_it->second->kind == Value::kObject && fan_it->second->members.count("curve") != 0) {
    auto curve = parse_curve(*fan_it->second->members.at("curve"));
    if (!curve) return bad("fan");
    t.values.fan_curve = *curve;
  } else if (fan_it->second->kind == Value::kObject) {
    const Value* pct = member(*fan_it->second, "targetPct", Value::kNumber);
    if (pct == nullptr || pct->number < kFanMin || pct->number > kFanMax) return bad("fan");
    t.values.fan_target_pct = static_cast<unsigned>(pct->number);
  } else if (fan_it->second->kind != Value::kString || fan_it->second->text != "auto") {
    return bad("fan");
  }
  return t;
}

// ---- files ----------------------------------------------------------------------------------

namespace {

// errno is read when this is called, so each caller below calls it before close or unlinkat can
// change errno.
std::optional<Failure> io_failure(const std::string& what, const std::string& path) {
  return Failure{kExitFailed, what + " " + path + ": " + std::strerror(errno)};
}

// Loops over short writes and retries on EINTR; a write of 0 bytes counts as failure so the loop
// cannot spin.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Writes a hidden temporary file in the same directory and renames it over name, so readers see
// either the old file or the new one, never a partial one. Every step goes through dfd, so
// renaming the directory path midway cannot redirect the writes. With durable set, the file is
// synced before the rename and the directory after it. crash_before_rename exits after the write,
// leaving the temporary file behind and the old file in place.
std::optional<Failure> write_atomically(const std::string& dir, const std::string& name, const std::string& text,
                                        bool crash_before_rename, bool durable) {
  // EEXIST is accepted even when the existing entry is not a directory; in that case O_DIRECTORY
  // makes the open below fail.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return io_failure("Could not create", dir);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return io_failure("Could not open", dir);
  struct stat st{};
  // The directory must be ours alone: a directory others can write would let them swap files.
  if (::fstat(dfd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    ::close(dfd);
    return Failure{kExitFailed, dir + " must belong to root and be writable by root alone."};
  }
  ::fchmod(dfd, 0755);
  // The process ID keeps two writers from using the same temporary name; O_EXCL refuses a leftover
  // file of the same name instead of reusing it.
  std::string tmp = "." + name + ".tmp-" + std::to_string(::getpid());
  int fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    auto failure = io_failure("Could not create a temporary file in", dir);
    ::close(dfd);
    return failure;
  }
  // The mode is set again because the umask may have trimmed 0644 at creation. close runs even
  // when an earlier step failed, and its own failure also counts, since close can report a failed
  // write.
  bool ok = write_all(fd, text) && ::fchmod(fd, 0644) == 0 && (!durable || ::fsync(fd) == 0);
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    auto failure = io_failure("Could not write", dir + "/" + tmp);
    ::unlinkat(dfd, tmp.c_str(), 0);
    ::close(dfd);
    return failure;
  }
  if (crash_before_rename) ::_exit(kExitFailed);
  // Both names sit in the one directory, so the rename replaces the old file in a single step.
  if (::renameat(dfd, tmp.c_str(), dfd, name.c_str()) != 0) {
    auto failure = io_failure("Could not replace", dir + "/" + name);
    ::unlinkat(dfd, tmp.c_str(), 0);
    ::close(dfd);
    return failure;
  }
  // Syncing the directory makes the rename itself durable; its result is ignored.
  if (durable) ::fsync(dfd);
  ::close(dfd);
  return std::nullopt;
}

// missing is true only when the file does not exist, so a caller can tell "nothing saved" apart
// from other failures. O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO from
// blocking the open before fstat refuses it as not a regular file.
std::optional<Tuning> read_tuning(const std::string& path, uid_t owner, bool& missing, std::string& error) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    missing = errno == ENOENT;
    error = missing ? "There is no saved tuning (" + path + ")." : "Could not open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st{};
  constexpr off_t kMaxSize = 64 * 1024;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSize) {
    ::close(fd);
    error = "Refusing " + path + ": not a regular file of at most 64 KiB.";
    return std::nullopt;
  }
  if (st.st_uid != owner) {
    ::close(fd);
    error = "Refusing " + path + ": it belongs to user " + std::to_string(st.st_uid) + ", not root.";
    return std::nullopt;
  }
  if ((st.st_mode & 022) != 0) {
    ::close(fd);
    // Shows the permission bits as three octal digits; mode 0664 appears as 664.
    error = "Refusing " + path + ": others may write it (mode " + std::to_string((st.st_mode >> 6) & 7) +
            std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + ").";
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  // A single read must return the whole size found by fstat; a short read is reported as a failure
  // rather than retried.
  ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (n != st.st_size) {
    error = "Could not read " + path + ".";
    return std::nullopt;
  }
  std::string why;
  auto tuning = parse_tuning(text, why);
  if (!tuning) error = "Refusing " + path + ": " + why + ".";
  return tuning;
}

}  // namespace rig::helper
