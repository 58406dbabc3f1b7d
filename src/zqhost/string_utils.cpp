/*
 * String helpers with no shared state: whitespace trimming, splitting a writable C string on
 * delimiter characters into a list or vector, splitting name/value lines at a separator, a
 * saturating decimal reader, a digits-only test and membership searches.
 */
#include <string.h>

#include <algorithm>
#include <climits>

#include "zqhost/zqpx_utils.h"

namespace zqpx_utils {

namespace {

const char kWhitespace[] = " \t\r\n\v\f";

template <typename Container>
void split_into(char* text, const char* delimiters, Container& pieces) {
    // Null text or delimiters leave pieces untouched. Otherwise strtok_r writes NULs into the
    // caller's buffer, and pieces are appended to, not replaced.
    if (!text || !delimiters) return;
    // strtok_r: the callers may tokenize on several threads at once.
    char* state = nullptr;
    // Runs of delimiters give no empty pieces: "a,,b" split on "," gives a and b.
    for (char* piece = strtok_r(text, delimiters, &state); piece; piece = strtok_r(nullptr, delimiters, &state))
        pieces.emplace_back(piece);
}

}  // namespace

std::string trim(const std::string& s) {
    return trim_right(trim_left(s, kWhitespace), kWhitespace);
}

std::string trim_left(const std::string& s, const std::string& chars) {
    size_t first = s.find_first_not_of(chars);
    return first == std::string::npos ? std::string() : s.substr(first);
}

std::string trim_right(const std::string& s, const std::string& chars) {
    size_t last = s.find_last_not_of(chars);
    return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

void tokenize(char* text, const char* delimiters, std::list<std::string>& pieces) {
    split_into(text, delimiters, pieces);
}

void tokenize(char* text, const char* delimiters, std::vector<std::string>& pieces) {
    split_into(text, delimiters, pieces);
}

int get_name_value_pair(const std::string& line, std::string& name, std::string& value) {
    return get_name_value_pair(line, ':', name, value);
}

int get_name_value_pair(const std::string& line, char separator, std::string& name, std::string& value) {
    size_t at = line.find(separator);
    // Splits at the first separator, so "host: a:b" gives name "host" and value "a:b". With no
    // separator it returns -1 and leaves both outputs unchanged.
    if (at == std::string::npos) return -1;
    name = trim(line.substr(0, at));
    value = trim(line.substr(at + 1));
    return 0;
}

unsigned int string_to_uint(const std::string& s) {
    // Leading whitespace is skipped and digits are read up to the first other character, so " 42x"
    // gives 42 and a leading sign gives 0.
    size_t i = s.find_first_not_of(kWhitespace);
    if (i == std::string::npos) return 0;
    unsigned long long n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // n never exceeds UINT_MAX before a step, so n*10+9 still fits in unsigned long long.
        n = n * 10 + static_cast<unsigned>(s[i] - '0');
        // Saturate rather than wrap: a wrapped count or port would be a
        // plausible-looking wrong number.
        if (n > UINT_MAX) return UINT_MAX;
    }
    return static_cast<unsigned int>(n);
}

std::string uint_to_string(unsigned int n) {
    return std::to_string(n);
}

bool is_number(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_present(const std::list<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_present(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace zqpx_utils
