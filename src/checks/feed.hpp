#pragma once
// Downloading the two feeds (NVIDIA's driver feed and the application's release feed) with curl.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/common.hpp"

namespace rig {

// The most a feed may hold; both are a few hundred bytes.
inline constexpr std::size_t kFeedSizeLimit = 4 * 1024 * 1024;
inline constexpr const char* kFeedSizeText = "4 MiB";

// curl's arguments for one feed: the user's ~/.curlrc is not read (-q, which must come first),
// only HTTPS is spoken, also after a redirect, and a larger document than kFeedSizeLimit is
// refused; then the usual -fsSL, the time limit in whole seconds and the address.
std::vector<std::string> feed_curl_arguments(std::string_view address, int seconds);

// The feed's text, or the failure message of the runner for curl. A feed larger than
// kFeedSizeLimit (refused by curl or cut off by the runner, which never keeps more) gives
// `too_large` instead.
Result<std::string> fetch_feed(std::string_view address, int seconds, const std::string& too_large);

}  // namespace rig
