// Small text helpers the layers share: a text as a log line can show it,
// a line without its surrounding blanks, and a TCP port number read from
// what a tool printed or a file holds.
#pragma once

#include <string>
#include <string_view>

namespace glfs_text {

// `text` with each NUL byte written as "\0": a NUL would end the logged
// line.
std::string shown(const std::string& text);

// `line` without the blanks (space, tab, CR, LF, VT, FF) at either end, as
// zqpx_utils::trim, but without a copy: a listing can hold many thousands
// of lines.
std::string_view trimmed(std::string_view line);

// Decimal digits only, 1..65535: "54554x" or "99999999999" is no port.
// True and `port` set, or false and `port` unchanged.
bool read_port(const std::string& text, unsigned int& port);

}  // namespace glfs_text
