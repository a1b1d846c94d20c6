#pragma once
// A strict reader for small JSON documents whose top level is one object. Unlike a
// general parser it keeps every member with the place its value starts, so callers can
// refuse a key given twice or a value of the wrong type and say where it is. Faults are
// described as "... at line L, column C" (both counted from 1, columns in characters).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/common.hpp"

namespace rig::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

struct Member {
  std::string key;
  Position key_at;
  Json value;
  Position value_at;
};

struct Object {
  std::vector<Member> members;  // in document order, duplicates kept
  Position end_at;              // the closing brace
};

// What a read cost beyond one pass over the text: the characters walked to turn places into
// lines and columns, and the stored keys compared to find a key given twice. Both stay in step
// with the length of the document; tests count them to show that.
struct Work {
  std::size_t steps = 0;
};

// The top-level object of `text`. White space (space, tab, line feed, carriage return)
// may surround it; anything else before or after it is a fault. `work`, when given, is
// added to.
Result<Object> read_object(std::string_view text, Work* work = nullptr);

// "{what} at line L, column C".
std::string describe(std::string_view what, Position at);

}  // namespace rig::json
