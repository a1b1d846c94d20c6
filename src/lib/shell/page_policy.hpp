#pragma once
// What the embedded page may load and run: the Content-Security-Policy sent with every response
// of the app's own scheme, and the nonce under which the page's own code may add <style>
// elements (the component kit writes its theme variables and media rules that way). The nonce is
// drawn once per process and reaches the page through a user script, so the page's files are
// served exactly as built.
#include <string>
#include <string_view>

namespace rig::shell {

// A fresh random nonce (base64 of 16 random bytes), or an empty text when the system has no
// randomness to give.
std::string new_style_nonce();

// The policy: scripts, styles, fonts, images and connections only from the app's origin, no
// inline script, no eval, no plug-ins, frames, forms or base changes, and no embedding; run-time
// <style> elements only with `style_nonce` (none when it is empty).
std::string content_security_policy(std::string_view style_nonce);

// The user script that gives the page its nonce before any of its own scripts run: a read-only
// `window.__rigStyleNonce`.
std::string style_nonce_script(std::string_view style_nonce);

}  // namespace rig::shell
