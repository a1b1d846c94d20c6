#include "lib/shell/app.hpp"

int main(int argc, char** argv) { return rig::shell::run(argc, argv); }
