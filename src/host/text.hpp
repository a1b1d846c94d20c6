#pragma once
// Text helpers used when reading files and tool output.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rig::host {

std::string_view trim(std::string_view text);
// Splits at line feeds, dropping a carriage return that ends a line. A final line feed
// does not produce an empty last line.
std::vector<std::string_view> split_lines(std::string_view text);
// The first line that is not blank after trimming, as read (surrounding spaces kept).
std::optional<std::string_view> first_nonblank_line(std::string_view text);
// Splits at every occurrence of `sep`, trimming white space around each piece.
std::vector<std::string_view> split_trimmed(std::string_view text, char sep);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The system's text for an error number: "No such file or directory (os error 2)".
std::string system_error(int errnum);

}  // namespace rig::host
