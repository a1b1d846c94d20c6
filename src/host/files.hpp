#pragma once
// Reading and replacing whole files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/common.hpp"

namespace rig::host {

// Reads a whole regular file; nullopt when it cannot be opened or read to the end, or when
// it is not a regular file (a FIFO, device or directory is never opened for reading, so a
// FIFO cannot block the caller).
std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes `contents` to a temporary file beside `path`, flushes it and renames it over
// `path`, so readers see either the old or the new file, never a partial one. The new file
// has the permissions of a plain new file (0666 less the file-creation mask).
// Fails with system_error() of the first step that failed.
Status write_file_atomic(const std::filesystem::path& path, std::string_view contents);

}  // namespace rig::host
