#pragma once
// The embedded page under rig://localhost: every request of the view's custom scheme is answered
// from the asset table, with the page's Content-Security-Policy. Main thread.
#include <webkit2/webkit2.h>

#include <string>

#include "lib/shell/assets.hpp"

namespace rig::shell {

// Registers the scheme on the context (secure and CORS-enabled, so the page is a secure context
// and may load module scripts). The table and the nonce must outlive the context.
void serve_page(WebKitWebContext* context, const AssetTable& assets, const std::string& style_nonce);

}  // namespace rig::shell
