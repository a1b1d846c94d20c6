#pragma once
// Waiting for a call that must not block for ever (a FIFO opened for reading, a child that
// never ends, a lock held by another thread), without timing it.
#include <chrono>
#include <functional>
#include <string>

namespace rig::test {

// Long enough for any loaded machine or sanitizer build; it only bounds how long a test
// waits for a call that is expected to return at once, and is never a measure of speed.
inline constexpr std::chrono::seconds kGenerousWait{120};

// Runs `body` on a thread of its own and waits until it returns, for at most `limit`. A body
// still running by then is taken as blocked for good: the test fails naming `what`, and the
// test program ends there, because the body still uses the test's objects.
void expect_returns(const std::string& what, const std::function<void()>& body,
                    std::chrono::seconds limit = kGenerousWait);

}  // namespace rig::test
