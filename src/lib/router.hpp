#pragma once
// The command router: one page call in, one reply out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common.hpp"
#include "lib/live.hpp"

namespace rig {

struct Reply {
  bool ok = false;
  // ok: the JSON text of the result; otherwise the rejection message, unchanged.
  std::string body;
};

// nullopt when the name is not a command (nothing ran); otherwise the handler's reply.
std::optional<Reply> route(std::string_view command, const Json& args, LiveState& live);

// Decodes the arguments without running the handler: nullopt for an unknown name, the
// decoder's rejection, or the command's name when the arguments are acceptable.
std::optional<Result<std::string>> check_arguments(std::string_view command, const Json& args);

// True for the commands that may wait on the network (they run curl); false for every other
// name, known or not.
bool uses_network(std::string_view command);

// The bridge's own rejection of a name outside the table.
std::string unknown_command_message(std::string_view command);

// Every command name in table order.
const std::vector<std::string>& command_names();

// JSON text as sent to the page; invalid UTF-8 in strings is replaced, never thrown on.
std::string encode(const Json& value);

}  // namespace rig
