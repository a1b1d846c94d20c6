#pragma once
// Benchmark driving: each line on standard input is run as the body of an async JavaScript
// function in the view, and its outcome printed as "result <JSON>" or "error <message>".
#include <webkit2/webkit2.h>

namespace rig::shell {

// Watches standard input for the life of the view's main loop.
void attach_script_channel(WebKitWebView* view);

}  // namespace rig::shell
