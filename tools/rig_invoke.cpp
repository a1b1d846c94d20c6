// rig-invoke: runs one page call through the command router, without a window.
//
//   rig-invoke [--seam NAME=VALUE]... COMMAND [ARGS_JSON]
//
// Prints the reply's JSON (exit 0) or the rejection as a JSON string (exit 1). An unknown
// command or unreadable arguments go to standard error with exit 2. --seam points a fixed
// system path at a fixture (status, proc, sys, os-release, helper, legacy-helper, root), or
// chooses the NVML library (nvml=PATH, or nvml=off for the nvidia-smi route).
#include <cstdio>
#include <iostream>
#include <string>

#include "host/seams.hpp"
#include "lib/router.hpp"

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg != "--seam") break;
    if (i + 1 >= argc || !rig::host::apply_seam(argv[i + 1])) {
      std::cerr << "rig-invoke: --seam takes NAME=VALUE with a known name\n";
      return 2;
    }
    ++i;
  }
  if (i >= argc || argc - i > 2) {
    std::cerr << "usage: rig-invoke [--seam NAME=VALUE]... COMMAND [ARGS_JSON]\n";
    return 2;
  }
  std::string command = argv[i];
  rig::Json args = rig::Json::object();
  if (i + 1 < argc) {
    args = rig::Json::parse(argv[i + 1], nullptr, false);
    if (args.is_discarded()) {
      std::cerr << "rig-invoke: ARGS_JSON is not valid JSON\n";
      return 2;
    }
  }
  rig::LiveState live;
  auto reply = rig::route(command, args, live);
  if (!reply) {
    std::cerr << rig::unknown_command_message(command) << "\n";
    return 2;
  }
  if (reply->ok) {
    std::cout << reply->body << "\n";
    return 0;
  }
  std::cout << rig::encode(rig::Json(reply->body)) << "\n";
  return 1;
}
