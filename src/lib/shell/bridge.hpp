#pragma once
// The window-side half of the command bridge, free of GTK so it can be tested alone: which
// page may call, how a page message is read, and the reply it gets.
#include <string>
#include <string_view>

#include "lib/live.hpp"
#include "lib/router.hpp"

namespace rig::shell {

inline constexpr const char* kScheme = "rig";
inline constexpr const char* kOrigin = "rig://localhost";
inline constexpr const char* kStartPage = "rig://localhost/index.html";

// True for a URI on the application's own origin (rig://localhost).
bool is_app_origin(std::string_view uri);

// The reply to one page message. `page_uri` is the web view's current URI; `message_json` is the
// posted value as JSON text: { "command": "<name>", "args": "<JSON text of the argument object>" }.
// ok replies carry the result's JSON text, the others the rejection message.
Reply dispatch(std::string_view page_uri, std::string_view message_json, LiveState& live);

extern const char* const kForeignOriginMessage;
extern const char* const kMalformedMessage;

}  // namespace rig::shell
