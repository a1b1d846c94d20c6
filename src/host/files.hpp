#pragma once
// Reading and replacing whole files.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/common.hpp"

namespace rig::host {

// Reads a whole regular file of at most `max_bytes` bytes; nullopt when it cannot be opened or
// read to the end, when it is not a regular file (a FIFO, device or directory is never opened
// for reading, so a FIFO cannot block the caller), or when it holds more than `max_bytes`.
// Each caller chooses the cap that fits the file, so a huge file (a shared game drive is often
// writable by every user) is refused, never loaded: a file whose size is over the cap is not
// read at all, and since files under /proc report a size of 0, reading stops one byte past it.
std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// Writes `contents` to a temporary file beside `path`, flushes it and renames it over
// `path`, so readers see either the old or the new file, never a partial one. The new file
// has the permissions of a plain new file (0666 less the file-creation mask).
// Fails with system_error() of the first step that failed.
Status write_file_atomic(const std::filesystem::path& path, std::string_view contents);

}  // namespace rig::host
