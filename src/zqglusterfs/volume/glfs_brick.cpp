// glfs_brick: the record of one brick (host:/path) and its run-time details.
#include <cstdio>
#include <iostream>

#include "glfs_volume.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

namespace {
// Source name handed to the ZqException this file throws.
const char* const kSourceFile = "glfs_brick";
}

// A brick with empty host and path. init() resets m_state to 0, so m_state is set to 1 only after
// that call.
glfs_brick::glfs_brick() {
    init();
    m_state = 1;
}

glfs_brick::glfs_brick(std::string host, std::string path) : m_hostName(std::move(host)), m_mntPath(std::move(path)) {
    // Logs host:path before init() runs; that text needs only the two names the initializer list
    // has already set.
    m_log.logMessage("glfs_brick::glfs_brick", 2, "Creating new gluster brick [%s]", get_brick_path().c_str());
    init();
    m_state = 1;
}

glfs_brick::glfs_brick(std::string brick_path) {
    static const char* const tag = "glfs_brick::glfs_brick";
    std::string host;
    std::string path;
    // A brick text that get_name_value_pair cannot split is logged at level 0 and then thrown, so
    // no half-built brick is left behind.
    if (zqpx_utils::get_name_value_pair(brick_path, host, path) != 0) {
        m_log.logMessage(tag, 0, "Failed to parse brick path [%s]", brick_path.c_str());
        throw ZqException(tag, "Failed to parse brick path " + brick_path, kSourceFile, __LINE__, -1);
    }
    m_hostName = std::move(host);
    m_mntPath = std::move(path);
    m_log.logMessage(tag, 2, "Creating new gluster brick [%s]", get_brick_path().c_str());
    init();
    m_state = 1;
}

glfs_brick::~glfs_brick() {
    m_log.logMessage("glfs_brick::~glfs_brick", 2, "Cleaning gluster brick [%s]", get_brick_path().c_str());
}

// Resets every run-time detail (port, online flag, pid, device, options, space and inode counts)
// but keeps host and path; m_state goes to 0, and the result is always 0.
int glfs_brick::init() {
    m_state = 0;
    m_port = 0;
    m_isOnline = false;
    m_pid = 0;
    m_fileSystem.clear();
    m_blkDev.clear();
    m_mountOptions.clear();
    m_capacity.clear();
    m_freeSpace.clear();
    m_totalInodes = 0;
    m_freeInodes = 0;
    return 0;
}

// Joins host and path with a colon; a default-built brick gives ":".
std::string glfs_brick::get_brick_path() const {
    return m_hostName + ":" + m_mntPath;
}

// Example: "node1:/data/b1" gives host "node1" and path "/data/b1", both then trimmed. With no
// colon it returns -2 and writes nothing. With a colon but no slash it returns -2 after host is
// already written, and path is left as it was.
int glfs_brick::parse_brick_path(std::string brick_path, std::string& host, std::string& path) {
    const std::string::size_type colon = brick_path.find(':');
    if (colon == std::string::npos) return -2;
    host = brick_path.substr(0, colon);
    // The path starts at the first slash of the whole text, not after the
    // colon: a host part holding a slash keeps only what precedes it.
    const std::string::size_type slash = brick_path.find('/');
    if (slash == std::string::npos) return -2;
    path = brick_path.substr(slash);
    host = zqpx_utils::trim(host);
    path = zqpx_utils::trim(path);
    return 0;
}

// Writes every field at log level 0, one line each; glfs_volume::log_info calls it for each of its
// bricks.
void glfs_brick::log_info() {
    static const char* const tag = "glfs_brick::log_info";
    m_log.logMessage(tag, 0, "Host [%s]", m_hostName.c_str());
    m_log.logMessage(tag, 0, "Mount path [%s]", m_mntPath.c_str());
    m_log.logMessage(tag, 0, "State [%#x]", m_state);
    m_log.logMessage(tag, 0, "Port [%u]", m_port);
    m_log.logMessage(tag, 0, "Online [%s]", m_isOnline ? "Yes" : "No");
    m_log.logMessage(tag, 0, "Process ID [%u]", m_pid);
    m_log.logMessage(tag, 0, "File System [%s]", m_fileSystem.c_str());
    m_log.logMessage(tag, 0, "Block Device [%s]", m_blkDev.c_str());
    m_log.logMessage(tag, 0, "Mount Options [%s]", m_mountOptions.c_str());
    m_log.logMessage(tag, 0, "Capacity [%s]", m_capacity.c_str());
    m_log.logMessage(tag, 0, "Free Space [%s", m_freeSpace.c_str());
    m_log.logMessage(tag, 0, "Total Inodes [%llu]", m_totalInodes);
    m_log.logMessage(tag, 0, "Free Inodes [%llu]", m_freeInodes);
}

// Prints to stdout, indented one tab deeper than the volume's "\t\t" lines in
// glfs_volume::display_info, which calls this for each brick.
void glfs_brick::display_info() {
    std::cout << "\t\t\tBrick:"
              << "\t" << get_brick_path() << std::endl;
    std::cout << "\t\t\t\tPort:"
              << "\t" << m_port << std::endl;
    std::cout << "\t\t\t\tProcess ID:"
              << "\t" << m_pid << std::endl;
    std::cout << "\t\t\t\tOnline:"
              << "\t" << (m_isOnline ? "Yes" : "No") << std::endl;
    std::cout << "\t\t\t\tFile System:"
              << "\t" << m_fileSystem << std::endl;
    std::cout << "\t\t\t\tBlock Device:"
              << "\t" << m_blkDev << std::endl;
    std::cout << "\t\t\t\tMount Options:"
              << "\t" << m_mountOptions << std::endl;
    std::cout << "\t\t\t\tCapacity:"
              << "\t" << m_capacity << std::endl;
    std::cout << "\t\t\t\tFree Space:"
              << "\t" << m_freeSpace << std::endl;
    std::cout << "\t\t\t\tTotal Inodes:"
              << "\t" << m_totalInodes << std::endl;
    std::cout << "\t\t\t\tFree Inodes:"
              << "\t" << m_freeInodes << std::endl;
}
