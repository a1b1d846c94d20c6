#pragma once
// The tuning service (`quorvanel-rig-helper serve`, run by quorvanel-rig-tuning.service).
#include "helper.hpp"

namespace rig::helper {

// Applies the saved tuning to GPU 0 when its identity matches, again after every SIGUSR1 (the
// sleep hook's "resumed") or SIGHUP, and keeps it in place; returns the exit status on SIGTERM
// or SIGINT, with every fan back on automatic control.
int serve(const Config& config);

}  // namespace rig::helper
