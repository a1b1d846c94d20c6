// Stands in, in the installer's tests, for a program put in the helper's place: it answers
// --identify as the helper does and, whenever it runs, appends a line to the file named by
// RIG_DECOY_MARK, so a test can tell whether the installer ran it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "helper.hpp"

int main(int argc, char** argv) {
  if (const char* mark = std::getenv("RIG_DECOY_MARK")) {
    if (FILE* file = std::fopen(mark, "a")) {
      std::fputs("ran\n", file);
      std::fclose(file);
    }
  }
  if (argc == 2 && std::strcmp(argv[1], "--identify") == 0) std::fputs(rig::helper::kIdentity, stdout);
  return 0;
}
