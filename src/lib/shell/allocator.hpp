#pragma once

namespace rig::shell {

// WebKit's allocator switch, and the mark the launcher leaves when the switch is its own choice
// rather than the user's (see launcher.cpp).
inline constexpr const char* kAllocatorSwitch = "Malloc";
inline constexpr const char* kChosenByLauncher = "QUORVANEL_RIG_CHOSE_MALLOC";

// In the window program, before anything else: when the launcher chose the switch, drops its mark
// and keeps the switch from every program the application starts (a browser that xdg-open starts
// may well be built on WebKit). A switch the user set is passed on as it is. Never changes the
// switch itself.
void adopt_allocator_choice();

}  // namespace rig::shell
