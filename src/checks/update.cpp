#include "checks/update.hpp"

namespace rig {

UpdateStatus update_status() { return {}; }
UpdateStatus fetch_update_status() { return {}; }
Json to_json(const UpdateStatus&) { return Json::object(); }

}  // namespace rig
