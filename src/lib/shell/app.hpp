#pragma once
// The application: one GTK window holding the web view that shows the embedded page.

namespace rig::shell {

// The whole start-up; returns only when the shell stops with an error. The options are
// --automation (let WebKitWebDriver drive the window; only then may --seam NAME=VALUE repoint the
// fixed system paths and the root check for tests) and --bench (print "first-frame <ms>" when the
// start page drawn ahead of the page's code is on screen and "mounted <ms>" when the page's own
// first render is, then exit; --bench=stay keeps running and runs each line of standard input as page
// script, printing "result <JSON>" or "error <message>"). QUORVANEL_RIG_BENCH=1 or =stay does the same
// as --bench.
int run(int argc, char** argv);

}  // namespace rig::shell
