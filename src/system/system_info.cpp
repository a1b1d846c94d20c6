#include "system/system_info.hpp"

namespace rig {

SystemInfo system_info() { return {}; }
Json to_json(const SystemInfo&) { return Json::object(); }

}  // namespace rig
