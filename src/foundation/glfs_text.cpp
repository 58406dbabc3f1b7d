/*
 * shown() copies text byte by byte, spelling each NUL as two characters; read_port() parses with
 * std::from_chars and sets `port` only when the whole text passes.
 */
#include "glfs_text.h"

#include <charconv>

namespace glfs_text {

std::string shown(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

bool read_port(const std::string& text, unsigned int& port) {
    unsigned int value = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    // An empty text, a sign, trailing bytes, or overflow (which from_chars reports as
    // result_out_of_range) all fail here.
    if (parsed.ec != std::errc() || parsed.ptr != end || value == 0 || value > 65535) return false;
    port = value;
    return true;
}

}  // namespace glfs_text
