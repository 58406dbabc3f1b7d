// Small platform classes: errors, strings, files and IPv4 addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zqhost/export.h"

class ZQHOST_API CWyError {
public:
    CWyError();
    CWyError(int code, std::string text);
    bool IsError() const;
    int Code() const;
    std::string AsString() const;

private:
    int code_;
    std::string text_;
};

class ZQHOST_API CWyString {
public:
    CWyString();
    explicit CWyString(std::string text);
    const char* c_str() const;
    void assign(const std::string& text);

private:
    std::string text_;
};

// A file opened read-only (the host's flags 0 and mode 256).
class ZQHOST_API CWyFile {
public:
    CWyFile();
    ~CWyFile();
    CWyFile(const CWyFile&) = delete;
    CWyFile& operator=(const CWyFile&) = delete;

    CWyError Open(const char* path, int flags, int mode);
    CWyError Read(void* buffer, size_t length, size_t* read);
    // whence: 0 from the start, 1 from the current position, 2 from the end.
    CWyError Seek(long long offset, int whence, long long* position);
    CWyError Size(long long* size);
    void Close();

private:
    int fd_;
};

class ZQHOST_API CWyIPAddr {
public:
    CWyIPAddr();
    // Resolves `name` for `family` (2: IPv4) into `address`.
    static CWyError GetByName(const char* name, CWyIPAddr& address, int family);
    CWyError GetAddressString(CWyString& text) const;

private:
    int family_;
    uint8_t bytes_[16];
};
