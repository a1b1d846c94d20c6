/*
 * Keeps the web view on the application's own origin. The decide-policy handler lets a navigation
 * through only when its request URI passes is_app_origin, refuses every new-window request, and
 * leaves response decisions to WebKit. The second handler reloads kStartPage after the web process
 * crashed or went over its memory limit. keep_on_own_origin connects both handlers to the given
 * view; they keep no state of their own.
 */
#include "lib/shell/navigation.hpp"

#include <cstdio>

#include "lib/shell/bridge.hpp"

namespace rig::shell {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Returning FALSE hands response decisions back to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second window; links leave through the open_url command.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Response and new-window types returned above, so only navigation decisions reach this cast.
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // A null URI is refused like a foreign one; both branches return TRUE to mark the decision as
  // made.
  if (uri && is_app_origin(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // A crashed page comes back instead of leaving an empty window; the journal says why.
  if (reason == WEBKIT_WEB_PROCESS_CRASHED || reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
    std::fprintf(stderr, "quorvanel-rig: the page's process %s; loading the page again\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "went over its memory limit");
    webkit_web_view_load_uri(view, kStartPage);
  }
}

}  // namespace

void keep_on_own_origin(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
}

}  // namespace rig::shell
