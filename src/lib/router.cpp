/*
 * Maps a page command name and its JSON arguments to a reply through one static table. Each
 * entry's decoder reads its arguments with Args in a fixed order and either fails with the first
 * bad argument's message or returns an Invocation holding copies of the decoded values; route()
 * runs that Invocation against the shared LiveState, while check_arguments() stops after decoding.
 * The reply helpers turn a handler's Result or Status into a Reply whose body is JSON text on
 * success and the error message, as is, on failure.
 */
#include "lib/router.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>

#include "checks/driver.hpp"
#include "checks/update.hpp"
#include "control/control.hpp"
#include "control/pending_tuning.hpp"
#include "control/tuning_service.hpp"
#include "gaming/launch.hpp"
#include "gaming/profile.hpp"
#include "gaming/steam.hpp"
#include "system/system_info.hpp"
#include "telemetry/gpu.hpp"

namespace rig {

std::string encode(const Json& value) {
  // The replace handler swaps invalid UTF-8 in strings for U+FFFD instead of throwing, and -1
  // gives compact text with no indentation.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string unknown_command_message(std::string_view command) {
  return "Unknown command `" + std::string(command) + "`.";
}

namespace {

// Takes arguments out of the page's object in table order; the first bad one is kept.
class Args {
 public:
  // Keeps a reference to the argument object, so an Args must not outlive it; route() and
  // check_arguments() each build one on their own stack for a single decode.
  Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

  std::optional<double> f64(const char* key) {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_number()) return bad(key, "expected a number");
    return v->get<double>();
  }

  std::optional<bool> boolean(const char* key) {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) return bad(key, "expected true or false");
    return v->get<bool>();
  }

  std::optional<std::string> string(const char* key) {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return bad(key, "expected a string");
    return v->get<std::string>();
  }

  template <class Int>
  std::optional<Int> integer(const char* key) {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    return to_integer<Int>(key, *v);
  }

  // An optional integer: a missing key and null are the same empty value.
  template <class Int>
  std::optional<std::optional<Int>> optional_integer(const char* key) {
    // Unlike the other readers this skips find(): a missing key, a null value or arguments that
    // are not an object all give an empty inner value with no error recorded; only a present value
    // that fails to_integer gives the outer nullopt.
    if (!object_.is_object()) return std::optional<Int>{};
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return std::optional<Int>{};
    auto value = to_integer<Int>(key, *it);
    if (!value) return std::nullopt;
    return std::optional<Int>{*value};
  }

  const Json* object(const char* key) {
    const Json* v = find(key);
    if (v && !v->is_object()) return bad_ptr(key, "expected an object");
    return v;
  }

  // Rejects with a reason found after the raw value was taken.
  Reply reject(const char* key, const std::string& reason) {
    // bad_ptr keeps only the first message, so this reason is dropped if an earlier argument
    // already failed.
    bad_ptr(key, reason.c_str());
    return rejection();
  }

  Reply rejection() const { return Reply{false, error_}; }

 private:
  // Both a missing key and arguments that are not a JSON object record "the argument is missing".
  const Json* find(const char* key) {
    if (object_.is_object()) {
      auto it = object_.find(key);
      if (it != object_.end()) return &*it;
    }
    return bad_ptr(key, "the argument is missing");
  }

  template <class Int>
  std::optional<Int> to_integer(const char* key, const Json& v) {
    // A JSON integer is stored unsigned when non-negative and signed when negative, hence the two
    // branches below; a number written with a fraction or exponent, such as 1.0 or 1e3, is not an
    // integer here.
    if (!v.is_number_integer()) {
      return bad(key, v.is_number() ? "expected an integer without fraction or exponent"
                                    : "expected an integer");
    }
    if constexpr (std::is_unsigned_v<Int>) {
      // Example for uint32: -1 is stored signed and fails here; 4294967296 passes this test but
      // exceeds the maximum and gets the range message.
      if (!v.is_number_unsigned()) return bad(key, "expected a non-negative integer");
      auto raw = v.get<std::uint64_t>();
      if (raw > std::numeric_limits<Int>::max()) return bad(key, range_reason<Int>());
      return static_cast<Int>(raw);
    } else {
      // A signed target can still receive an unsigned value: for int32, 3000000000 exceeds
      // 2147483647 and is rejected, while 5 is converted.
      if (v.is_number_unsigned()) {
        auto raw = v.get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
          return bad(key, range_reason<Int>());
        }
        return static_cast<Int>(raw);
      }
      auto raw = v.get<std::int64_t>();
      if (raw < std::numeric_limits<Int>::min() || raw > std::numeric_limits<Int>::max()) {
        return bad(key, range_reason<Int>());
      }
      return static_cast<Int>(raw);
    }
  }

  template <class Int>
  static const char* range_reason() {
    if constexpr (std::is_same_v<Int, std::int32_t>) return "out of range for a signed 32-bit integer";
    if constexpr (std::is_same_v<Int, std::uint32_t>) return "out of range for an unsigned 32-bit integer";
    return "out of range for an unsigned 64-bit integer";
  }

  std::nullopt_t bad(const char* key, const char* reason) {
    bad_ptr(key, reason);
    return std::nullopt;
  }

  const Json* bad_ptr(const char* key, const char* reason) {
    // Only the first failure is kept, so the message names the first bad argument in the order the
    // decoder asked for them.
    if (error_.empty()) {
      error_ = "Invalid argument `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
    }
    return nullptr;
  }

  std::string command_;
  const Json& object_;
  std::string error_;
};

Reply value_reply(const Json& value) { return Reply{true, encode(value)}; }

template <class T>
Reply record_reply(const Result<T>& result) {
  if (!result) return Reply{false, result.error()};
  return value_reply(to_json(*result));
}

template <class T>
Reply list_reply(const Result<std::vector<T>>& result) {
  if (!result) return Reply{false, result.error()};
  Json list = Json::array();
  for (const auto& item : *result) list.push_back(to_json(item));
  return value_reply(list);
}

Reply action_reply(const Status& status) {
  if (!status) return Reply{false, status.error()};
  return value_reply(nullptr);
}

// A decoded call, ready to run.
using Invocation = std::function<Reply(LiveState&)>;
using Decoder = std::function<Result<Invocation>(Args&)>;

// Decoding is kept apart from running: decode only checks arguments and captures copies, so
// check_arguments can reject a call without any side effect.
struct Command {
  const char* name;
  Decoder decode;
  bool network = false;  // runs curl: the window gives it a lane of its own
};

constexpr bool kUsesNetwork = true;

// Helpers for commands whose handler takes no argument.
template <class F>
Decoder no_args(F run) {
  // The decoder never looks at the arguments, so any value, extra keys or a non-object included,
  // is accepted for these commands.
  return [run](Args&) -> Result<Invocation> { return Invocation([run](LiveState&) { return run(); }); };
}

Result<Invocation> rejected(const Args& a) { return fail(a.rejection().body); }

const std::vector<Command>& table() {
  // Built once on first use; its order is the order command_names() reports, and each lookup scans
  // it and takes the first equal name.
  static const std::vector<Command> commands = {
      {"gpu_snapshot", no_args([] { return record_reply(gpu_snapshot()); })},
      {"gpu_processes", no_args([] { return list_reply(gpu_processes()); })},
      {"gpu_control", no_args([] { return record_reply(gpu_control()); })},
      {"set_power_limit",
       [](Args& a) -> Result<Invocation> {
         // A missing or non-numeric limit rejects the call before anything runs; no range is
         // checked here.
         auto limit = a.f64("limit");
         if (!limit) return rejected(a);
         return [v = *limit](LiveState&) { return action_reply(set_power_limit(v)); };
       }},
      {"set_persistence",
       [](Args& a) -> Result<Invocation> {
         auto enabled = a.boolean("enabled");
         if (!enabled) return rejected(a);
         return [v = *enabled](LiveState&) { return action_reply(set_persistence(v)); };
       }},
      {"set_fan_control",
       [](Args& a) -> Result<Invocation> {
         auto enabled = a.boolean("enabled");
         if (!enabled) return rejected(a);
         // pct may be absent or null, which gives the handler an empty value rather than a
         // rejection; -5 or 1.5 still rejects the call.
         auto pct = a.optional_integer<std::uint32_t>("pct");
         if (!pct) return rejected(a);
         return [e = *enabled, p = *pct](LiveState&) { return action_reply(set_fan_control(e, p)); };
       }},
      {"set_clock_offsets",
       [](Args& a) -> Result<Invocation> {
         // Decoding stops at the first bad offset, so with both missing only core is named:
         // "Invalid argument `core` for command `set_clock_offsets`: the argument is missing".
         auto core = a.integer<std::int32_t>("core");
         if (!core) return rejected(a);
         auto memory = a.integer<std::int32_t>("memory");
         if (!memory) return rejected(a);
         return [c = *core, m = *memory](LiveState&) { return action_reply(pending_tuning().set_offsets(c, m)); };
       }},
      {"set_clock_lock",
       [](Args& a) -> Result<Invocation> {
         auto min = a.integer<std::uint32_t>("minMhz");
         if (!min) return rejected(a);
         auto max = a.integer<std::uint32_t>("maxMhz");
         if (!max) return rejected(a);
         return [lo = *min, hi = *max](LiveState&) { return action_reply(pending_tuning().set_lock(lo, hi)); };
       }},
      {"clear_clock_lock", no_args([] { return action_reply(pending_tuning().clear_lock()); })},
      {"reset_gpu_tuning", no_args([] { return action_reply(pending_tuning().reset()); })},
      {"tuning_pending", no_args([] { return value_reply(pending_tuning().state()); })},
      {"keep_tuning", no_args([] { return action_reply(pending_tuning().keep()); })},
      {"revert_tuning", no_args([] { return action_reply(pending_tuning().revert()); })},
      {"tuning_service", no_args([] { return value_reply(tuning_service()); })},
      {"set_apply_at_startup",
       [](Args& a) -> Result<Invocation> {
         auto enabled = a.boolean("enabled");
         if (!enabled) return rejected(a);
         return [v = *enabled](LiveState&) {
           auto record = set_apply_at_startup(v);
           if (!record) return Reply{false, record.error()};
           return value_reply(*record);
         };
       }},
      {"set_fan_curve",
       [](Args& a) -> Result<Invocation> {
         const Json* curve = a.object("curve");
         if (!curve) return rejected(a);
         // The curve is copied into the call so it never points into the page's arguments once
         // they are gone.
         return [c = *curve](LiveState&) {
           auto record = set_fan_curve(c);
           if (!record) return Reply{false, record.error()};
           return value_reply(*record);
         };
       }},
      {"system_info", no_args([] { return value_reply(to_json(system_info())); })},
      {"driver_status", no_args([] { return value_reply(to_json(driver_status())); }), kUsesNetwork},
      {"update_status", no_args([] { return value_reply(to_json(update_status())); }), kUsesNetwork},
      {"check_update", no_args([] { return value_reply(to_json(fetch_update_status())); }), kUsesNetwork},
      {"gaming_stack", no_args([] { return value_reply(to_json(gaming_stack())); })},
      {"gaming_profile", no_args([] { return record_reply(gaming_profile()); })},
      {"save_gaming_profile",
       [](Args& a) -> Result<Invocation> {
         const Json* raw = a.object("profile");
         if (!raw) return rejected(a);
         // The profile is decoded before any handler runs, so check_arguments rejects a malformed
         // one too; reject() wraps decode_profile's message in the usual "Invalid argument
         // `profile`" form.
         auto profile = decode_profile(*raw);
         if (!profile) return fail(a.reject("profile", profile.error()).body);
         return [p = *profile](LiveState&) { return record_reply(save_gaming_profile(p)); };
       }},
      {"steam_games", no_args([] { return list_reply(Result<std::vector<SteamGame>>(steam_games())); })},
      {"launch_geforce_now", no_args([] { return action_reply(launch_geforce_now()); })},
      {"open_url",
       [](Args& a) -> Result<Invocation> {
         auto url = a.string("url");
         if (!url) return rejected(a);
         return [u = *url](LiveState&) { return action_reply(open_url(u)); };
       }},
      {"set_live_interval",
       [](Args& a) -> Result<Invocation> {
         // Only the type is checked here: 100 passes decoding and check_arguments, then
         // set_live_interval fails it for lying outside 500 to 5000 milliseconds.
         auto ms = a.integer<std::uint64_t>("milliseconds");
         if (!ms) return rejected(a);
         return [v = *ms](LiveState& live) { return action_reply(set_live_interval(live, v)); };
       }},
      {"set_live_paused",
       [](Args& a) -> Result<Invocation> {
         auto paused = a.boolean("paused");
         if (!paused) return rejected(a);
         return [v = *paused](LiveState& live) {
           set_live_paused(live, v);
           return value_reply(nullptr);
         };
       }},
  };
  return commands;
}

}  // namespace

const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& c : table()) n.emplace_back(c.name);
    return n;
  }();
  return names;
}

bool uses_network(std::string_view command) {
  for (const auto& c : table()) {
    if (command == c.name) return c.network;
  }
  return false;
}

std::optional<Result<std::string>> check_arguments(std::string_view command, const Json& args) {
  for (const auto& c : table()) {
    if (command == c.name) {
      Args decoder(command, args);
      auto call = c.decode(decoder);
      // On success the result carries the table's own spelling of the name; a failed decode
      // carries the same message route() would send.
      if (!call) return Result<std::string>(fail(call.error()));
      return Result<std::string>(std::string(c.name));
    }
  }
  return std::nullopt;
}

std::optional<Reply> route(std::string_view command, const Json& args, LiveState& live) {
  for (const auto& c : table()) {
    if (command == c.name) {
      Args decoder(command, args);
      auto call = c.decode(decoder);
      // A decode failure replies with the rejection message without running any handler; otherwise
      // the Invocation runs on the caller's thread with the given LiveState.
      if (!call) return Reply{false, call.error()};
      return (*call)(live);
    }
  }
  return std::nullopt;
}

}  // namespace rig
