/*
 * Sorts page messages into a machine lane and a network lane by command name, with one
 * CommandThread per lane. Each lane numbers its calls from its own counter. submit and
 * take_finished map those numbers onto one shared sequence, so the main thread sees ids unique
 * across both lanes.
 */
#include "lib/shell/command_lanes.hpp"

#include "host/common.hpp"
#include "lib/router.hpp"

namespace rig::shell {
namespace {

constexpr std::uint64_t kLanes = 2;
constexpr const char* kThreadNames[kLanes] = {"rig-commands", "rig-network"};

}  // namespace

Lane lane_of(std::string_view message_json) {
  const Json message = Json::parse(message_json, nullptr, false);
  if (!message.is_object()) return Lane::machine;
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return Lane::machine;
  // uses_network alone picks the lane, so only the command name decides it.
  return uses_network(command->get_ref<const std::string&>()) ? Lane::network : Lane::machine;
}

CommandLanes::CommandLanes(CommandThread::Run run, CommandThread::WakeMain wake,
                           CommandThread::Deadline machine_deadline) {
  lanes_[static_cast<std::size_t>(Lane::machine)] =
      std::make_unique<CommandThread>(run, wake, std::move(machine_deadline));
  // The network lane gets no deadline, so it waits for calls without a time limit.
  lanes_[static_cast<std::size_t>(Lane::network)] = std::make_unique<CommandThread>(run, wake);
}

std::string CommandLanes::start() {
  for (std::uint64_t i = 0; i < kLanes; ++i) {
    // The first failure ends start; a lane started before it keeps running.
    if (std::string error = lanes_[i]->start(kThreadNames[i]); !error.empty()) return error;
  }
  return {};
}

// A lane's own call numbers, interleaved: lane + kLanes * number.
std::uint64_t CommandLanes::submit(std::string page_uri, std::string message) {
  const auto lane = static_cast<std::uint64_t>(lane_of(message));
  // Machine ids come out even and network ids odd: machine call 3 becomes 0 + 2·3 = 6, network
  // call 3 becomes 1 + 2·3 = 7.
  return lane + kLanes * lanes_[lane]->submit(std::move(page_uri), std::move(message));
}

std::vector<FinishedCall> CommandLanes::take_finished() {
  std::vector<FinishedCall> all;
  for (std::uint64_t lane = 0; lane < kLanes; ++lane) {
    for (auto& done : lanes_[lane]->take_finished()) {
      // The same mapping as submit(), so each id matches the one the page was given.
      done.id = lane + kLanes * done.id;
      all.push_back(std::move(done));
    }
  }
  return all;
}

}  // namespace rig::shell
