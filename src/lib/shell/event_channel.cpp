#include "lib/shell/event_channel.hpp"

#include <optional>
#include <string>

#include "lib/shell/bridge.hpp"
#include "lib/shell/event_mailbox.hpp"
#include "lib/shell/event_slot.hpp"
#include "lib/shell/reply_context.hpp"

namespace rig::shell {
namespace {

constexpr const char* kLiveEvent = "gpu-live";

struct Channel {
  WebKitWebView* view = nullptr;          // main thread
  EventMailbox mailbox;                   // main thread
  WebKitScriptMessageReply* waiting = nullptr;  // main thread: the page's open question
  EventSlot from_live;                    // live thread -> main thread
};

// Lives as long as the process (the live thread may still be handing over at exit).
Channel* g_channel = nullptr;

void release_question() {
  if (g_channel->waiting) webkit_script_message_reply_unref(g_channel->waiting);
  g_channel->waiting = nullptr;
}

void answer(WebKitScriptMessageReply* reply, const std::string& payload) {
  JSCValue* value = jsc_value_new_array(reply_context(), G_TYPE_STRING, kLiveEvent, G_TYPE_STRING, payload.c_str(), G_TYPE_NONE);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

bool shows_app_page() {
  const char* uri = g_channel->view ? webkit_web_view_get_uri(g_channel->view) : nullptr;
  return uri && is_app_origin(uri);
}

// Main thread: the page asks for its next event.
gboolean on_question(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer) {
  if (!shows_app_page()) {
    webkit_script_message_reply_return_error_message(reply, "Events go only to the application's own page.");
    return TRUE;
  }
  if (g_channel->waiting) {
    // One question at a time: an older one is closed unanswered.
    webkit_script_message_reply_return_error_message(g_channel->waiting, "A newer question replaced this one.");
    release_question();
  }
  if (std::optional<std::string> held = g_channel->mailbox.ask()) {
    answer(reply, *held);
    return TRUE;
  }
  g_channel->waiting = webkit_script_message_reply_ref(reply);
  return TRUE;
}

// Main thread: the newest payload from the live thread.
gboolean deliver(gpointer) {
  std::optional<std::string> payload = g_channel->from_live.take();
  if (!payload || !shows_app_page()) return G_SOURCE_REMOVE;
  if (std::optional<std::string> now = g_channel->mailbox.event(std::move(*payload))) {
    answer(g_channel->waiting, *now);
    release_question();
  }
  return G_SOURCE_REMOVE;
}

// Main thread: a new page starts loading; the old page's question and listening end with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED) return;
  if (g_channel->waiting) {
    webkit_script_message_reply_return_error_message(g_channel->waiting, "The page was replaced.");
    release_question();
  }
  g_channel->mailbox.reset();
}

}  // namespace

void start_event_channel(WebKitWebView* view, WebKitUserContentManager* content) {
  g_channel = new Channel;
  g_channel->view = view;
  g_signal_connect(content, "script-message-with-reply-received::rigEvents", G_CALLBACK(on_question), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "rigEvents", nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void emit_live_event(const std::string& payload) {
  if (g_channel && g_channel->from_live.put(payload)) g_idle_add_full(G_PRIORITY_DEFAULT, deliver, nullptr, nullptr);
}

}  // namespace rig::shell
