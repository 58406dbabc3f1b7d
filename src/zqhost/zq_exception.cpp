/*
 * Builds an error that keeps a tag, message, source file, line and code. Null C strings become
 * empty text, and formatError joins all five into one line.
 */
#include "zqhost/zq_exception.h"

namespace {
std::string text_or_empty(const char* s) {
    return s ? std::string(s) : std::string();
}
}  // namespace

ZqException::ZqException(const char* tag, const std::string& message, const char* source_file, int line, int code)
    : tag_(text_or_empty(tag)), message_(message), source_file_(text_or_empty(source_file)), line_(line), code_(code) {}

ZqException::ZqException(const char* tag, const char* message, const char* source_file, int line, int code)
    : ZqException(tag, text_or_empty(message), source_file, line, code) {}

ZqException::~ZqException() = default;

std::string ZqException::formatError() const {
    return "[" + tag_ + "] " + message_ + " (" + source_file_ + ":" + std::to_string(line_) + ", code " +
           std::to_string(code_) + ")";
}
