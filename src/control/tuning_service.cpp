// The tuning service as the app sees it. Both files it reads are written by root for everyone
// to read; each is read with a size cap and taken key by key, so a damaged file shows as nulls
// and an error, never as a failed command. The switch reaches the helper through the same
// routes as the other helper operations and runs nothing else as root.
#include "control/tuning_service.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "control/control.hpp"
#include "control/fan_curve.hpp"
#include "control/internal.hpp"
#include "control/pending_tuning.hpp"
#include "host/process.hpp"
#include "host/seams.hpp"

namespace rig {

namespace {

// Both files are a few hundred bytes; anything past this is not theirs.
constexpr std::size_t kStateFileCap = 64 * 1024;

constexpr const char* kNoRoute =
    "Applying at startup needs the Quorvanel Ziv helper: install the passwordless helper, or polkit "
    "(pkexec) with the helper installed with the app.";

bool is_int(const Json& v) { return v.is_number_integer(); }

Json int_or_null(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && is_int(*it) ? *it : Json(nullptr);
}

Json bool_or_null(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? *it : Json(nullptr);
}

Json string_or_null(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? *it : Json(nullptr);
}

Json words(const Json& object, const char* key) {
  Json list = Json::array();
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return list;
  for (const auto& w : *it) {
    if (w.is_string()) list.push_back(w);
  }
  return list;
}

// {"minMhz", "maxMhz"}, or null.
Json lock_or_null(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return nullptr;
  Json min = int_or_null(*it, "minMhz"), max = int_or_null(*it, "maxMhz");
  if (min.is_null() || max.is_null()) return nullptr;
  return Json{{"minMhz", min}, {"maxMhz", max}};
}

// The page's curve JSON as a curve, every key checked for its type; the defaults for the three
// optional settings. Ranges are fan_curve::check's.
Result<fan_curve::Curve> decode_curve(const Json& j) {
  constexpr const char* kShape =
      "A fan curve is {\"points\":[{\"tempC\":N,\"pct\":N},...], \"hysteresisC\":N, \"spinDownS\":N, "
      "\"autoBelowC\":N} with whole numbers.";
  if (!j.is_object()) return fail(kShape);
  auto points = j.find("points");
  if (points == j.end() || !points->is_array()) return fail(kShape);
  fan_curve::Curve curve;
  // Anything outside int reads as -1, which check() refuses with the setting's own message.
  auto number = [](const Json& v) {
    if (!v.is_number_integer()) return std::optional<int>{};
    long long n = v.get<long long>();
    return std::optional<int>(n < -1000000 || n > 1000000 ? -1 : static_cast<int>(n));
  };
  for (const auto& p : *points) {
    if (!p.is_object() || !p.contains("tempC") || !p.contains("pct")) return fail(kShape);
    auto t = number(p["tempC"]), pct = number(p["pct"]);
    if (!t || !pct) return fail(kShape);
    curve.points.push_back({*t, *pct});
    if (curve.points.size() > static_cast<std::size_t>(fan_curve::kMaxPoints)) break;
  }
  auto setting = [&](const char* key, int fallback) -> std::optional<int> {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    return number(*it);
  };
  auto h = setting("hysteresisC", fan_curve::kHysteresisDefault);
  auto sd = setting("spinDownS", fan_curve::kSpinDownDefault);
  auto ab = setting("autoBelowC", curve.points.empty() ? 0 : curve.points.front().temp_c);
  if (!h || !sd || !ab) return fail(kShape);
  curve.hysteresis_c = *h;
  curve.spin_down_s = *sd;
  curve.auto_below_c = *ab;
  if (auto why = fan_curve::check(curve)) return fail(*why);
  return curve;
}

Json curve_json(const fan_curve::Curve& c) {
  Json points = Json::array();
  for (const auto& p : c.points) points.push_back(Json{{"tempC", p.temp_c}, {"pct", p.pct}});
  return Json{{"points", points}, {"hysteresisC", c.hysteresis_c}, {"spinDownS", c.spin_down_s},
              {"autoBelowC", c.auto_below_c}};
}

// "auto", {"targetPct"}, {"curve"}, or null.
Json fan_or_null(const Json& object) {
  auto it = object.find("fan");
  if (it == object.end()) return nullptr;
  if (it->is_string() && *it == "auto") return "auto";
  if (it->is_object()) {
    if (auto curve = it->find("curve"); curve != it->end()) {
      auto decoded = decode_curve(*curve);
      return decoded ? Json{{"curve", curve_json(*decoded)}} : Json(nullptr);
    }
    Json pct = int_or_null(*it, "targetPct");
    if (!pct.is_null()) return Json{{"targetPct", pct}};
  }
  return nullptr;
}

// The service's `curve` entry: {tempC, targetPct, automatic, at}, or null.
Json running_curve(const Json& state) {
  auto it = state.find("curve");
  if (it == state.end() || !it->is_object()) return nullptr;
  Json automatic = bool_or_null(*it, "automatic"), at = int_or_null(*it, "at");
  if (automatic.is_null() || at.is_null()) return nullptr;
  return Json{{"tempC", int_or_null(*it, "tempC")},
              {"targetPct", automatic == true ? Json(nullptr) : int_or_null(*it, "targetPct")},
              {"automatic", automatic},
              {"at", at}};
}

// The tuning values as tuning.json and the state file spell them.
Json values(const Json& object) {
  Json v = Json::object();
  v["powerLimitW"] = int_or_null(object, "powerLimitW");
  v["persistence"] = bool_or_null(object, "persistence");
  v["coreOffsetMhz"] = int_or_null(object, "coreOffsetMhz");
  v["memoryOffsetMhz"] = int_or_null(object, "memoryOffsetMhz");
  v["clockLock"] = lock_or_null(object, "clockLock");
  v["fan"] = fan_or_null(object);
  return v;
}

// The file's text; nothing with `missing` set when it does not exist, nothing with a message in
// `error` when it cannot be read.
std::optional<std::string> read_small(const std::string& path, bool& missing, std::string& error) {
  std::error_code ec;
  missing = !std::filesystem::exists(path, ec) && !ec;
  if (missing) return std::nullopt;
  auto text = host::read_file(path, kStateFileCap);
  if (!text) error = "Could not read " + path + ".";
  return text;
}

std::optional<Json> parse_object(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// Whether the unit is enabled, as systemctl answers this user (no root needed to ask).
Json unit_enabled(std::string& error) {
  auto run = host::run_process("systemctl", {"is-enabled", kTuningUnit}, host::probe_options());
  if (!run) {
    error = "Could not ask systemd whether the tuning service is enabled: " + run.error();
    return nullptr;
  }
  std::string word;
  if (auto lines = host::split_lines(run->out); !lines.empty()) word = std::string(host::trim(lines.front()));
  if (word == "enabled" || word == "enabled-runtime") return true;
  if (word == "not-found" || run->err.find("No such file") != std::string::npos) {
    error = "The tuning service is not installed.";
    return false;
  }
  if (word == "disabled" || word == "static" || word == "masked" || word == "masked-runtime" ||
      word == "indirect" || word == "linked" || word == "linked-runtime" || word == "alias" ||
      word == "generated" || word == "transient") {
    return false;
  }
  error = host::failure_message("systemctl", *run);
  return nullptr;
}

bool admin_route() { return control_helper().has_value() || pkexec_helper().has_value(); }

// A helper operation: through sudo while its rule lets it run, else the helper installed with
// the app through pkexec.
Status run_helper_operation(const std::vector<std::string>& args) {
  if (control_helper()) {
    if (auto done = control_detail::try_control_helper(args)) return *done;
  }
  if (auto helper = pkexec_helper()) return run_pkexec_helper(*helper, args);
  return fail(kNoRoute);
}

// save-tuning's arguments from what GPU 0 holds now, with the clock lock last kept here.
Result<std::vector<std::string>> confirmed_values() {
  auto status = gpu_control();
  if (!status) return fail("Could not read the GPU's settings to save them: " + status.error());
  if (!status->power_limit_w) return fail("The power limit could not be read, so it cannot be saved.");
  if (!status->persistence_enabled) return fail("Persistence mode could not be read, so it cannot be saved.");
  if (!status->core_offset_mhz || !status->memory_offset_mhz) {
    return fail("The clock offsets could not be read, so they cannot be saved.");
  }
  std::string fan = "auto";
  if (status->fan_manual.value_or(false)) {
    if (!status->fan_target_pct) return fail("The fixed fan target could not be read, so it cannot be saved.");
    fan = std::to_string(*status->fan_target_pct);
  }
  auto lock = pending_tuning().kept_lock();
  return std::vector<std::string>{"save-tuning",
                                  whole_watts(*status->power_limit_w),
                                  *status->persistence_enabled ? "1" : "0",
                                  std::to_string(*status->core_offset_mhz),
                                  std::to_string(*status->memory_offset_mhz),
                                  lock ? std::to_string(lock->min_mhz) : "-",
                                  lock ? std::to_string(lock->max_mhz) : "-",
                                  fan};
}

}  // namespace

Json tuning_service() {
  std::vector<std::string> problems;
  Json r = Json::object();
  std::string enabled_error;
  r["enabled"] = unit_enabled(enabled_error);

  bool missing = false;
  std::string read_error;
  std::optional<Json> state;
  if (auto text = read_small(host::seams().tuning_state_path, missing, read_error)) {
    state = parse_object(*text);
    if (!state) read_error = "The tuning service's state file is damaged.";
  }
  Json s = state.value_or(Json::object());
  // No state file: the service has not run since boot (the file lives in /run).
  r["running"] = state ? bool_or_null(s, "running") : (missing ? Json(false) : Json(nullptr));
  auto applied = s.find("applied");
  r["applied"] = applied != s.end() && applied->is_object() ? values(*applied) : Json(nullptr);
  r["appliedAt"] = int_or_null(s, "appliedAt");
  r["heldBack"] = words(s, "heldBack");
  r["heldBackReason"] = string_or_null(s, "heldBackReason");
  r["reapplied"] = int_or_null(s, "reapplied");
  Json last = nullptr;
  if (auto it = s.find("lastReapplied"); it != s.end() && it->is_object() && is_int(int_or_null(*it, "at"))) {
    last = Json{{"at", (*it)["at"]}, {"what", words(*it, "what")}};
  }
  r["lastReapplied"] = last;
  r["curve"] = running_curve(s);

  // The saved tuning: the clocks the page offers to apply again when they were held back.
  Json saved = nullptr;
  bool saved_missing = false;
  std::string saved_error;
  if (auto text = read_small(host::seams().tuning_saved_path, saved_missing, saved_error)) {
    if (auto j = parse_object(*text)) {
      saved = values(*j);
      saved["driverVersion"] = string_or_null(*j, "driverVersion");
      saved["confirmedAt"] = int_or_null(*j, "confirmedAt");
    } else {
      saved_error = "The saved tuning is damaged.";
    }
  }
  r["saved"] = saved;
  r["adminAvailable"] = admin_route();

  // The service's own error first, then what this read could not do.
  if (auto own = string_or_null(s, "error"); !own.is_null()) problems.push_back(own.get<std::string>());
  for (const auto* e : {&read_error, &saved_error, &enabled_error}) {
    if (!e->empty()) problems.push_back(*e);
  }
  std::string error;
  for (const auto& p : problems) error += (error.empty() ? "" : " ") + p;
  r["error"] = error.empty() ? Json(nullptr) : Json(error);
  return r;
}

Result<Json> set_apply_at_startup(bool enabled) {
  if (enabled) {
    if (pending_tuning().waiting()) return fail(kConfirmFirst);
    auto args = confirmed_values();
    if (!args) return fail(args.error());
    if (auto saved = run_helper_operation(*args); !saved) return fail(saved.error());
    if (auto on = run_helper_operation({"service-enable"}); !on) return fail(on.error());
  } else {
    if (auto off = run_helper_operation({"service-disable"}); !off) return fail(off.error());
  }
  return tuning_service();
}

namespace {

// The saved tuning's JSON, when there is a readable one.
std::optional<Json> saved_tuning() {
  bool missing = false;
  std::string error;
  auto text = read_small(host::seams().tuning_saved_path, missing, error);
  return text ? parse_object(*text) : std::nullopt;
}

}  // namespace

Result<Json> set_fan_curve(const Json& raw) {
  auto curve = decode_curve(raw);
  if (!curve) return fail(curve.error());
  std::string ignored;
  if (unit_enabled(ignored) != Json(true) || !saved_tuning()) return fail(kCurveNeedsService);
  auto saved = run_helper_operation({"save-fan", "curve", fan_curve::points_text(curve->points),
                                     std::to_string(curve->hysteresis_c), std::to_string(curve->spin_down_s),
                                     std::to_string(curve->auto_below_c)});
  if (!saved) return fail(saved.error());
  return tuning_service();
}

std::optional<Status> end_saved_curve(std::optional<std::uint32_t> pct) {
  auto saved = saved_tuning();
  if (!saved) return std::nullopt;
  auto fan = saved->find("fan");
  if (fan == saved->end() || !fan->is_object() || !fan->contains("curve")) return std::nullopt;
  return run_helper_operation({"save-fan", pct ? std::to_string(*pct) : std::string("auto")});
}

}  // namespace rig
