/*
 * When the launcher's mark is present, removes it and withholds any set allocator switch from
 * child processes; otherwise changes nothing.
 */
#include "lib/shell/allocator.hpp"

#include <cstdlib>

#include "host/process.hpp"

namespace rig::shell {

void adopt_allocator_choice() {
  if (std::getenv(kChosenByLauncher) == nullptr) return;
  unsetenv(kChosenByLauncher);
  if (std::getenv(kAllocatorSwitch)) host::withhold_from_children(kAllocatorSwitch);
}

}  // namespace rig::shell
