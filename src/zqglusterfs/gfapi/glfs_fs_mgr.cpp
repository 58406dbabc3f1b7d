// The connection manager: owns one volume connection for its lifetime.
#include <new>
#include <string>

#include "glfs_fs.h"

glfs_fs_mgr::glfs_fs_mgr(std::string volume, std::string host, std::string transport, unsigned int port)
    : m_fs(nullptr), m_allocated(false), m_log() {
    static const char* const tag = "glfs_fs_mgr::glfs_fs_mgr";
    try {
        m_fs = new glfs_fs(volume, host, transport, port);
    } catch (const std::bad_alloc&) {
        // Memory exhaustion leaves an empty manager, quietly: the caller
        // sees a null alloc_glfs_fs().
        m_fs = nullptr;
        return;
    } catch (const char*) {
        // The host critical section reports its allocation failure as
        // plain text; it is memory exhaustion all the same.
        m_fs = nullptr;
        return;
    }
    m_allocated = true;
    m_log.logMessage(tag, 0, "Allocated glfs_fs instance for volume [%s] hostname [%s] transport [%s] port [%u]",
                     volume.c_str(), host.c_str(), transport.c_str(), port);
}

glfs_fs_mgr::~glfs_fs_mgr() {
    // Blocks until every glfs_file made from the connection is deleted.
    delete m_fs;
    m_fs = nullptr;
}

glfs_fs* glfs_fs_mgr::alloc_glfs_fs() {
    return m_fs;
}

void glfs_fs_mgr::release_glfs_fs(glfs_fs* /*fs*/) {}
