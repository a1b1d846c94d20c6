/*
 * Decides whether one page message is answered and with what. It checks the page's origin first,
 * then the message's shape, then hands the command to route(). Each rejection becomes a not-ok
 * Reply carrying its message.
 */
#include "lib/shell/bridge.hpp"

namespace rig::shell {

const char* const kForeignOriginMessage =
    "Commands are answered only for the application's own page.";
const char* const kMalformedMessage =
    "Malformed command message: expected { command: string, args: JSON text of an object }.";

bool is_app_origin(std::string_view uri) {
  std::string_view origin = kOrigin;
  // substr clamps to the URI's length, so a URI shorter than the origin fails here.
  if (uri.substr(0, origin.size()) != origin) return false;
  auto rest = uri.substr(origin.size());
  // "rig://localhost.evil/", "rig://localhost:8080/" and "rig://localhost@x/" are other origins.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Reply dispatch(std::string_view page_uri, std::string_view message_json, LiveState& live) {
  if (!is_app_origin(page_uri)) return Reply{false, kForeignOriginMessage};

  // Parsing without exceptions yields a discarded value on bad JSON rather than throwing.
  Json message = Json::parse(message_json, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return Reply{false, kMalformedMessage};
  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return Reply{false, kMalformedMessage};
  const std::string name = command->get<std::string>();

  Json args = Json::object();
  auto raw = message.find("args");
  // Absent or null args mean an empty object; otherwise args must be a string holding the JSON
  // text of an object.
  if (raw != message.end() && !raw->is_null()) {
    if (!raw->is_string()) return Reply{false, kMalformedMessage};
    args = Json::parse(raw->get<std::string>(), nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      return Reply{false, "Invalid arguments for command `" + name +
                              "`: expected the JSON text of an object."};
    }
  }

  // An empty result means route() knows no command by that name.
  auto reply = route(name, args, live);
  if (!reply) return Reply{false, unknown_command_message(name)};
  return *reply;
}

}  // namespace rig::shell
