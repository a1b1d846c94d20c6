#pragma once
// The web addresses the application knows. The page shows and opens the same ones; change
// them here and in the page together.

namespace rig::addresses {

// The project's home page and the domain label shown on its buttons.
inline constexpr const char* kHomePage = "https://quorvanel.dev/";
inline constexpr const char* kHomeLabel = "quorvanel.dev";
// Where the source code lives.
inline constexpr const char* kSourceRepository = "https://git.quorvanel.dev/quorvanel/rig";
// The release server: the machine-readable feed of the newest build and the page that
// offers the builds for download.
inline constexpr const char* kReleaseFeed = "https://releases.quorvanel.dev/rig/latest.json";
inline constexpr const char* kReleasePage = "https://releases.quorvanel.dev/rig/";
// NVIDIA's plain-text note of its newest Linux x86-64 driver, and its driver download page.
inline constexpr const char* kDriverFeed = "https://download.nvidia.com/XFree86/Linux-x86_64/latest.txt";
inline constexpr const char* kDriverDownloadPage = "https://www.nvidia.com/en-us/drivers/";

}  // namespace rig::addresses
