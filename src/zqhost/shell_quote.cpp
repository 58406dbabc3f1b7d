/*
 * Quotes one argument for /bin/sh. A nonempty string of letters, digits and the punctuation listed
 * below passes unchanged, and anything else is wrapped in single quotes.
 */
#include "zqhost/shell_quote.h"

namespace zqhost {

namespace {
bool is_plain_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '_':
        case '-':
        case '.':
        case '/':
        case ':':
        case ',':
        case '@':
        case '%':
        case '+':
        case '=':
            return true;
        default:
            return false;
    }
}
}  // namespace

bool is_plain_arg(const std::string& piece) {
    // An empty string is never plain, so quote_arg makes it '' and the shell still sees one
    // argument.
    if (piece.empty()) return false;
    for (unsigned char c : piece)
        if (!is_plain_char(c)) return false;
    return true;
}

std::string quote_arg(const std::string& piece) {
    if (is_plain_arg(piece)) return piece;
    // Inside single quotes nothing is special to /bin/sh except the closing
    // quote itself, which is written as '\''.
    std::string quoted;
    quoted.reserve(piece.size() + 2);
    quoted += '\'';
    for (char c : piece) {
        // For example it's becomes 'it'\''s', with four bytes in place of the quote.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

}  // namespace zqhost
