// Small text helpers the layers share: a text as a log line can show it,
// and a TCP port number read from what a tool printed or a file holds.
#pragma once

#include <string>

namespace glfs_text {

// `text` with each NUL byte written as "\0": a NUL would end the logged
// line.
std::string shown(const std::string& text);

// Decimal digits only, 1..65535: "54554x" or "99999999999" is no port.
// True and `port` set, or false and `port` unchanged.
bool read_port(const std::string& text, unsigned int& port);

}  // namespace glfs_text
