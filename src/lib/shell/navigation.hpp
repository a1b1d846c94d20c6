#pragma once
// The view never leaves the app's own origin: navigations elsewhere and new windows are refused
// (links leave through the open_url command), and a crashed page is loaded again. Main thread.
#include <webkit2/webkit2.h>

namespace rig::shell {

void keep_on_own_origin(WebKitWebView* view);

}  // namespace rig::shell
