#pragma once
// Measures of work that a busy machine or a sanitizer build does not change: bytes read and
// CPU time, for tests that show a call reads little or grows linearly. Never the wall clock.
#include <chrono>
#include <cstdint>

namespace rig::test {

// Bytes this process has read so far through read() and its kin, from files and pipes alike
// (the kernel's `rchar` in /proc/self/io, summed over every thread). The difference across a
// call is what the call read.
std::uint64_t bytes_read_so_far();

// CPU time the calling thread has used so far, user and system. Unlike the wall clock it does
// not grow while the thread waits for a CPU on a busy machine.
std::chrono::nanoseconds thread_cpu_time();

}  // namespace rig::test
