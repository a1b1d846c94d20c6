#pragma once
// The event channel of the window: `gpu-live` payloads from the live thread to the page.
//
// The page asks for its next event with a "rigEvents" script message and gets the answer
// [name, payload] as its reply; it asks again at once (ui/client/bridge.ts). Which event answers
// which question is EventMailbox's decision (event_mailbox.hpp). A reply to a question the page
// asked costs a fraction of what running a script in the page costs for every event.
//
// Threads: emit_live_event() is called on the live thread; everything else runs on the main
// thread.
#include <webkit2/webkit2.h>

#include <string>

namespace rig::shell {

// Main thread, once: registers "rigEvents" on the view's content manager. Only the app's own
// page (by the view's address) is answered.
void start_event_channel(WebKitWebView* view, WebKitUserContentManager* content);

// Live thread: hands over the newest payload and returns at once.
void emit_live_event(const std::string& payload);

}  // namespace rig::shell
