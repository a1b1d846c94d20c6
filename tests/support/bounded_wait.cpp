/*
 * Runs a call on its own thread; one not done within the limit fails the test and ends the
 * program.
 */
#include "bounded_wait.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace rig::test {

void expect_returns(const std::string& what, const std::function<void()>& body, std::chrono::seconds limit) {
  auto returned = std::make_shared<std::promise<void>>();
  std::future<void> done = returned->get_future();
  std::thread runner([body, returned] {
    body();
    returned->set_value();
  });
  if (done.wait_for(limit) == std::future_status::ready) {
    runner.join();
    return;
  }
  // Detaching avoids std::terminate from destroying a joinable thread; flushing matters because
  // _Exit skips it.
  runner.detach();
  ADD_FAILURE() << what << " is still blocked after " << limit.count() << " s";
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace rig::test
