// ZqException: the one exception type the host layer and the library throw.
// Copyable; formatError() gives a printable text for logs.
#pragma once

#include <string>

#include "zqhost/export.h"

class ZQHOST_API ZqException {
public:
    ZqException(const char* tag, const std::string& message, const char* source_file, int line, int code);
    ZqException(const char* tag, const char* message, const char* source_file, int line, int code);

    ZqException(const ZqException&) = default;
    ZqException& operator=(const ZqException&) = default;
    ~ZqException();

    const std::string& getTag() const { return tag_; }
    const std::string& getMessage() const { return message_; }
    const std::string& getSourceFile() const { return source_file_; }
    int getLine() const { return line_; }
    int getCode() const { return code_; }

    // "[tag] message (source_file:line, code N)".
    std::string formatError() const;

private:
    std::string tag_;
    std::string message_;
    std::string source_file_;
    int line_;
    int code_;
};
