// The node's block devices, read from sysfs and libblkid.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zqhost/export.h"

// One block device.
struct ZQHOST_API zqpx_blkdev {
    std::string name;    // kernel name, "loop0", "sda1"
    std::string path;    // "/dev/loop0"
    std::string parent;  // whole-disk name for a partition, else empty
    uint64_t size_bytes = 0;
    bool read_only = false;
    std::string fs_type;  // from libblkid, empty when none
    std::string uuid;
    std::string label;
    std::vector<std::string> mount_points;
};

class ZQHOST_API zqpx_blkdevmgr {
public:
    zqpx_blkdevmgr();
    ~zqpx_blkdevmgr();
    zqpx_blkdevmgr(const zqpx_blkdevmgr&) = delete;
    zqpx_blkdevmgr& operator=(const zqpx_blkdevmgr&) = delete;

    // Reads the node's block devices. `probe_all` also probes devices that
    // hold no file system. 0 on success.
    int enumerate_blkdevs(bool probe_all);
    // Device name for a path: a device path ("/dev/sda1") or any path on a
    // mounted file system gives the kernel name of its device. Empty when
    // unknown.
    std::string to_blkdev(const std::string& path);
    // Fills `record` for the device `name` (kernel name or /dev path). 0 on
    // success, -1 when unknown.
    int get_blkdev(const std::string& name, zqpx_blkdev& record);

private:
    std::map<std::string, zqpx_blkdev> devices_;
};
