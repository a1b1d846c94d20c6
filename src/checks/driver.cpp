#include "checks/driver.hpp"

namespace rig {

DriverStatus driver_status() { return {}; }
Json to_json(const DriverStatus&) { return Json::object(); }

}  // namespace rig
