#include "work_meter.hpp"

#include <time.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace rig::test {

std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  // Without the kernel's count no test can tell what was read: stop rather than pass.
  std::abort();
}

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) std::abort();
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace rig::test
