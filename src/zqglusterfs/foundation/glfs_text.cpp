/*
 * Implements the shared text helpers with plain loops and std::from_chars: shown copies the text
 * with NULs escaped, trimmed returns a view into the caller's text, and read_port accepts a port
 * only when the whole text is one.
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

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::string_view trimmed(std::string_view line) {
    // Plain loops: find_last_not_of() searches the blank set once per
    // character.
    std::size_t end = line.size();
    while (end > 0 && is_blank(line[end - 1])) --end;
    std::size_t begin = 0;
    while (begin < end && is_blank(line[begin])) ++begin;
    // The view borrows line's storage and must not outlive it; an all-blank line gives begin ==
    // end, an empty view.
    return line.substr(begin, end - begin);
}

bool read_port(const std::string& text, unsigned int& port) {
    unsigned int value = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    // from_chars rejects a leading '+', '-' or blank, ptr != end rejects trailing text, and too
    // many digits give result_out_of_range.
    if (parsed.ec != std::errc() || parsed.ptr != end || value == 0 || value > 65535) return false;
    port = value;
    return true;
}

}  // namespace glfs_text
