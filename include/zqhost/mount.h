// Mount-table reader (libmount). Reads fstab/mtab-style files and
// /proc/*/mountinfo alike.
#pragma once

#include <list>
#include <string>

#include "zqhost/export.h"

class ZQHOST_API ZqMntInfo {
public:
    ZqMntInfo();
    ZqMntInfo(std::string mount_point, std::string device, std::string fs_type, std::list<std::string> options);

    std::string GetMountPoint() const;
    std::string GetBackingDevice() const;
    std::string GetFileSystemType() const;
    void GetMountOptions(std::list<std::string>& options) const;

private:
    std::string mount_point_;
    std::string device_;
    std::string fs_type_;
    std::list<std::string> options_;
};

class ZQHOST_API ZqMntParser {
public:
    explicit ZqMntParser(const std::string& mount_table_path);
    ~ZqMntParser();
    // Appends one entry per mount, in table order. 0 on success, -1 when the
    // table cannot be read.
    int ParseMountPointInfo(std::list<ZqMntInfo>& entries);

private:
    std::string path_;
};
