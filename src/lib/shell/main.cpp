/*
 * Adopts the allocator choice first, then runs the window program.
 */
#include "lib/shell/allocator.hpp"
#include "lib/shell/app.hpp"

int main(int argc, char** argv) {
  rig::shell::adopt_allocator_choice();
  return rig::shell::run(argc, argv);
}
