#pragma once
// Two command threads ("lanes"): one for the commands that may wait on the network (they run
// curl, whose own time limit can be many seconds on a network that answers nothing), one for
// everything else. Within a lane calls run one at a time in the order the page sent them and
// their replies come back in that order; between the lanes nothing is shared, so a stalled
// download never holds up a read of the machine. Free of GTK, like CommandThread.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/shell/command_thread.hpp"

namespace rig::shell {

enum class Lane { machine = 0, network = 1 };

// The lane of one page message (its JSON text); a message that cannot be read goes to the
// machine lane, where the bridge rejects it in its turn.
Lane lane_of(std::string_view message_json);

class CommandLanes {
 public:
  // `machine_deadline` is kept by the machine lane (the network lane keeps none).
  CommandLanes(CommandThread::Run run, CommandThread::WakeMain wake, CommandThread::Deadline machine_deadline = {});

  // Starts both threads; an empty text on success, else why one could not be started.
  std::string start();

  // Main thread: queues the call on its lane; returns a number unique across the lanes.
  std::uint64_t submit(std::string page_uri, std::string message);

  // Main thread: the finished calls of both lanes (ids as submit() returned them), each lane's
  // in its submission order.
  std::vector<FinishedCall> take_finished();

 private:
  std::array<std::unique_ptr<CommandThread>, 2> lanes_;
};

}  // namespace rig::shell
