#pragma once
// Types every backend module shares: results carry a value or one plain-English message.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace rig {

// Records keep their keys in the order they are inserted.
using Json = nlohmann::ordered_json;

template <class T>
using Result = std::expected<T, std::string>;

// Outcome of an action: nothing on success, the message on failure.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace rig
