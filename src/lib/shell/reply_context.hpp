#pragma once

#include <jsc/jsc.h>

namespace rig::shell {

// The JavaScript context in which every reply to the page is built (main thread only).
//
// A reply's value may be made in any context: WebKit serialises it for the web process. The
// context of the page's message is WebKit's own, which WebKit tears down after a while without
// messages (a hidden window sends none); holding a reference to it past the handler lets the last
// unref destroy a JavaScript VM at a moment of WebKit's choosing. This one is the shell's and
// lives as long as the process.
JSCContext* reply_context();

}  // namespace rig::shell
