#pragma once
// Shared set-up for the GPU control tests: every fake tool on a private PATH, not root, no
// helper installed, an X11 session with an authority file in a scratch home.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/control.hpp"
#include "host/seams.hpp"
#include "rig_test.hpp"

namespace rig {

using Calls = std::vector<std::vector<std::string>>;

class ControlTest : public ::testing::Test {
 protected:
  ControlTest() : saved_(host::seams()) {
    host::seams().root_override = false;
    host::seams().helper_path = (home.path() / "no-helper").string();
    host::seams().legacy_helper_path = (home.path() / "no-legacy-helper").string();
    host::seams().pkexec_helper_path = (home.path() / "no-pkexec-helper").string();
    host::seams().nvml_library.clear();  // NVML off; the NVML tests turn it on
    xauth = home.write(".Xauthority", "cookie").string();
    fakes.env().set("DISPLAY", ":0");
    fakes.env().set("HOME", home.path().string());
    fakes.env().unset("XAUTHORITY");
  }
  ~ControlTest() override { host::seams() = saved_; }

  static std::string fake_helper() { return std::string(RIG_FAKES_DIR) + "/../helper/quorvanel-rig-helper"; }
  void install_helper() { host::seams().helper_path = fake_helper(); }
  void set_root(bool root) { host::seams().root_override = root; }

  // Replaces the fake card's settings, e.g. "power_min=174.5\npower_max=263.5\n".
  void gpu_state(const std::string& assignments) { fakes.write("gpu.state", assignments); }

  // The helper's argument lists, without the sudo wrapping.
  Calls helper_calls() const { return fakes.calls("helper"); }

  rig::test::TempDir home;
  rig::test::FakeTools fakes;
  std::string xauth;

 private:
  host::Seams saved_;
};

}  // namespace rig
