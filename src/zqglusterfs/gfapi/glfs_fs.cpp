// The volume connection: construction with retries, reference counting,
// file objects, the volume file and the volume id.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "glfs_file.h"
#include "glfs_fs.h"
#include "glfs_gfapi_internal.h"
#include "glfs_teardown.h"
#include "zqhost/ev_debug.h"
#include "zqhost/registry.h"
#include "zqhost/sleep.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqc.h"

using glfs_gfapi::holds_nul;
using glfs_gfapi::kSourceFs;
using glfs_gfapi::shown;

namespace {

const char* const kPathSeparator = "/";
const char* const kClientLogFile = "GLFSAPI.log";
constexpr int kInitAttempts = 10;
constexpr unsigned int kInitRetryMs = 100;
constexpr unsigned int kDestroyPollMs = 10;
constexpr size_t kVolfileBufferSize = 65536;
constexpr size_t kVolumeIdBufferSize = 4096;

// A volume name becomes a file name in the dump directory; anything that
// could leave that directory is refused.
bool safe_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes `size` bytes to `path` with mode 0600 through a temporary file in
// the same directory renamed into place: a symlink planted at `path` is
// replaced, never followed, and readers never see half a file.
// 0 on success; -1 when the temporary file cannot be created; -2 when
// writing or renaming failed.
int write_file_replacing(const std::string& dir, const std::string& path, const std::string& name, const char* data,
                         size_t size) {
    std::string tmpl = dir + "/." + name + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd < 0) return -1;
    bool ok = write_all(fd, data, size);
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(buf.data(), path.c_str()) == 0) return 0;
    ::unlink(buf.data());
    return -2;
}

// Finishes a client with the teardown bound. A client whose glfs_fini does
// not return in time is abandoned with one line; `report` adds the lines of
// a teardown that ended (the destructor's, not a failed start's).
glfs_gfapi::fini_outcome finish_client(glfs_debug& log, const char* tag, const std::string& volume, glfs_t* handle,
                                       bool report) {
    const std::chrono::milliseconds bound = glfs_gfapi::fini_bound();
    const auto started = std::chrono::steady_clock::now();
    const glfs_gfapi::fini_outcome outcome = glfs_gfapi::finish_client(handle, bound);
    switch (outcome) {
        case glfs_gfapi::fini_outcome::finished:
            if (report) log.logMessage(tag, 0, "glfs_fini suceeded for [%s]", volume.c_str());
            break;
        case glfs_gfapi::fini_outcome::failed:
            if (report) log.logMessage(tag, -1, "glfs_fini failed for [%s]", volume.c_str());
            break;
        case glfs_gfapi::fini_outcome::abandoned: {
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            log.logMessage(tag, -1, "glfs_fini for [%s] did not return within [%lld] ms; the client is abandoned",
                           volume.c_str(), static_cast<long long>(waited.count()));
            break;
        }
    }
    return outcome;
}

// True, with one line, when so many clients are abandoned that no new one
// may be made: each keeps threads and memory until its glfs_fini returns.
bool too_many_abandoned_clients(glfs_debug& log, const char* tag, const std::string& volume) {
    const int abandoned = glfs_gfapi::abandoned_clients();
    if (abandoned < glfs_gfapi::kAbandonedClientLimit) return false;
    log.logMessage(tag, -1,
                   "No new client for volume [%s]: [%d] abandoned libgfapi clients have not finished (limit [%d])",
                   volume.c_str(), abandoned, glfs_gfapi::kAbandonedClientLimit);
    return true;
}

}  // namespace

glfs_fs::glfs_fs(std::string volume, std::string host, std::string transport, unsigned int port)
    : m_glfs(nullptr),
      m_volume(std::move(volume)),
      m_host(std::move(host)),
      m_transport(std::move(transport)),
      m_port(port),
      m_log(),
      m_ready(false),
      m_refCount(0),
      m_cs(),
      m_debugLevel(0) {
    static const char* const tag = "glfs_fs::glfs_fs";
    m_log.logMessage(tag, 0, "Constructing new glfs_fs instance for volume [%s] hostname [%s] port [%u]",
                     m_volume.c_str(), m_host.c_str(), m_port);
    m_debugLevel = m_log.getLogLevel();

    if (holds_nul(m_volume) || holds_nul(m_host) || holds_nul(m_transport)) {
        m_log.logMessage(tag, -1, "Volume [%s] host [%s] transport [%s] refused: a NUL byte would cut it short",
                         shown(m_volume).c_str(), shown(m_host).c_str(), shown(m_transport).c_str());
        return;
    }
    if (link_libgfapi() != 0) {
        m_log.logMessage(tag, -1, "Find/Link libgfapi failed.");
        return;
    }
    if (!fill_libgfapi_fops()) {
        m_log.logMessage(tag, -1, "Failed to populate libgfapi fops.");
        return;
    }

    std::string client_log_file;
    {
        ZQPI_EventManager events(0, 1);
        std::string dir = events.getLogFilesDirectory();
        if (!dir.empty()) {
            client_log_file = dir + kPathSeparator + kClientLogFile;
            if (m_debugLevel > 0) m_log.logMessage(tag, 1, "Will use file [%s] for logging.", client_log_file.c_str());
        } else {
            m_log.logMessage(tag, -1,
                             "Failed to extract log files directory. Will default to gluster provided log file.");
        }
    }

    unsigned int client_log_level = 0;
    {
        ZQPlatformInfo info;
        uint64_t value = 0;
        if (info.getNumber("Spoolward", "nGLFSAPIDebugLevel", &value) && value > 0)
            client_log_level = static_cast<unsigned int>(value);
    }
    m_log.logMessage(tag, 0, "GlusterFS API log file [%s] log level [%u]", client_log_file.c_str(), client_log_level);

    if (!lgf_fops.glfs_new) {
        m_log.logMessage(tag, -1, "Failed to find libgfapi open method for volume [%s].", m_volume.c_str());
        return;
    }
    // Each attempt gets a client of its own. GlusterFS 10 starts threads on
    // every glfs_init of a client, failed or not, and keeps them until the
    // client is finished: ten attempts on one client held 34 threads more
    // than one client does. The failed client is finished (bounded) before
    // the next is made; the last one stays for the destructor.
    // GlusterFS finishes only a client that glfs_init was called on: on any
    // other, glfs_fini frees the client's context and leaves the threads
    // glfs_new started (its timer among them) running on the freed memory,
    // which the next client's context is then likely to occupy. Such a
    // client is left as it is, with one line.
    const auto abandon_uninitialised = [&] {
        m_log.logMessage(tag, -1, "Client for volume [%s] abandoned: glfs_init was never called on it",
                         m_volume.c_str());
        m_glfs = nullptr;
    };
    for (int attempt = 0; attempt < kInitAttempts; ++attempt) {
        const bool first = attempt == 0;
        if (too_many_abandoned_clients(m_log, tag, m_volume)) return;
        m_glfs = lgf_fops.glfs_new(m_volume.c_str());
        if (!m_glfs) {
            m_log.logMessage(tag, -1, "Failed to initialize volume [%s]", m_volume.c_str());
            return;
        }

        if (!lgf_fops.glfs_set_volfile_server) {
            if (m_debugLevel >= 1)
                m_log.logMessage(tag, 1, "failed to find set_volfile_server method for volume [%s]", m_volume.c_str());
            abandon_uninitialised();
            return;
        }
        if (lgf_fops.glfs_set_volfile_server(m_glfs, m_transport.c_str(), m_host.c_str(), static_cast<int>(m_port)) !=
            0) {
            m_log.logMessage(tag, -1, "Failed to connect to volfile server [%s:%u] for volume [%s]", m_host.c_str(),
                             m_port, m_volume.c_str());
            abandon_uninitialised();
            return;
        }

        // The client log is set on every client; its lines are written once.
        if (client_log_level == 0) {
            if (first) m_log.logMessage(tag, -1, "Disabling libgfapi logging for volume [%s]", m_volume.c_str());
        } else if (!lgf_fops.glfs_set_logging) {
            if (first)
                m_log.logMessage(tag, -1, "Failed to find libgfapi logging method for volume [%s]", m_volume.c_str());
        } else if (lgf_fops.glfs_set_logging(m_glfs, client_log_file.c_str(), static_cast<int>(client_log_level)) ==
                   0) {
            if (first) m_log.logMessage(tag, 0, "Successfully set log file for volume [%s]", m_volume.c_str());
        } else {
            m_log.logMessage(tag, -1, "Failed to set log file for volume [%s]", m_volume.c_str());
        }

        if (!lgf_fops.glfs_init) {
            if (m_debugLevel > 0)
                m_log.logMessage(tag, 1, "failed to find init method for volume [%s]", m_volume.c_str());
            abandon_uninitialised();
            return;
        }
        const int ret = lgf_fops.glfs_init(m_glfs);
        if (ret == 0) {
            m_log.logMessage(tag, 0, "glfs_init suceeded for [%s]", m_volume.c_str());
            m_log.logMessage(tag, 0, "Succesfully constructed glfs_fs for [%s]", m_volume.c_str());
            m_ready = true;
            return;
        }
        const int err = errno;
        m_log.logMessage(tag, -1, "glfs_init failed for [%s] ret [%d] errno [%d] will reattempt..", m_volume.c_str(),
                         ret, err);
        if (attempt + 1 < kInitAttempts) {
            // Without a fini entry the failed client cannot be finished; it
            // is left, as the destructor leaves one.
            const bool abandoned = lgf_fops.glfs_fini && finish_client(m_log, tag, m_volume, m_glfs, false) ==
                                                             glfs_gfapi::fini_outcome::abandoned;
            m_glfs = nullptr;
            // A server that hangs one teardown likely hangs the next: each
            // further attempt would hold the caller a bound longer and
            // abandon one client more.
            if (abandoned) {
                m_log.logMessage(tag, -1,
                                 "glfs_init for [%s] is not attempted again: the teardown of a failed attempt "
                                 "was abandoned",
                                 m_volume.c_str());
                return;
            }
        }
        WYSLEEP_InTeRnAl(kInitRetryMs, __FILE__, __LINE__);
    }
    if (m_debugLevel >= 1) m_log.logMessage(tag, 1, "init failed for [%s]", m_volume.c_str());
}

glfs_fs::~glfs_fs() {
    static const char* const tag = "glfs_fs::~glfs_fs";
    // No time limit: the file objects on this connection must be gone
    // before the client is finished under them.
    while (m_refCount.value() != 0) WYSLEEP_InTeRnAl(kDestroyPollMs, __FILE__, __LINE__);
    if (m_glfs) {
        if (lgf_fops.glfs_fini)
            finish_client(m_log, tag, m_volume, m_glfs, true);
        else
            m_log.logMessage(tag, 0, "failed to find fini method for volume [%s]", m_volume.c_str());
        m_glfs = nullptr;
    }
}

void glfs_fs::not_ready(const char* tag) {
    m_log.logMessage(tag, -1, "Volume [%s] is not ready", m_volume.c_str());
    throw ZqException(tag, "Volume is not ready: " + m_volume, kSourceFs, __LINE__, -1);
}

void glfs_fs::libgfapi_fops_no_method(const char* method, const char* tag) {
    m_log.logMessage(tag, -1, "Volume [%s] libgfapi method [%s] not found", m_volume.c_str(), method);
    throw ZqException(tag, "glfs_file symbol not found: " + m_volume + " " + method, kSourceFs, __LINE__, -1);
}

void glfs_fs::get() {
    static const char* const tag = "glfs_fs::get";
    if (!m_ready) not_ready(tag);
    long long count = m_refCount++ + 1;
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "Reference count set to [%lld]", count);
}

void glfs_fs::put() {
    static const char* const tag = "glfs_fs::put";
    if (!m_ready) not_ready(tag);
    const bool trace = m_debugLevel > 0;
    // The decrement is the last access to this object: once the count is
    // zero, the destructor waiting on another thread may free it at once.
    // The trace goes through a front end of its own.
    long long count = m_refCount-- - 1;
    if (trace) glfs_debug().logMessage(tag, 1, "Reference count set to [%lld]", count);
}

glfs_file* glfs_fs::allocf() {
    static const char* const tag = "glfs_fs::allocf";
    if (!m_ready) not_ready(tag);
    try {
        return new glfs_file(this);
    } catch (const std::bad_alloc&) {
        m_log.logMessage(tag, -1, "Out of memory. New glfs_file object allocation failed.");
        return nullptr;
    }
}

int glfs_fs::get_vol_file_path(std::string& path) {
    static const char* const tag = "glfs_api::get_vol_file_path";
    if (!m_ready) not_ready(tag);
    if (!lgf_fops.glfs_get_volfile) {
        path.clear();
        m_log.logMessage(tag, -1, "Failed to find get_volfile method for volume [%s]", m_volume.c_str());
        return 0;
    }
    try {
        std::vector<char> volfile(kVolfileBufferSize, 0);
        ssize_t size = lgf_fops.glfs_get_volfile(m_glfs, volfile.data(), kVolfileBufferSize);
        if (size <= 0) {
            path.clear();
            m_log.logMessage(tag, -1, "Failed to get volfile for volume [%s]", m_volume.c_str());
            return 0;
        }
        if (static_cast<size_t>(size) > kVolfileBufferSize) size = static_cast<ssize_t>(kVolfileBufferSize);

        std::string dir = "/tmp";
        {
            ZQPlatformInfo info;
            std::string configured;
            if (info.getString("Base", "dORRERYTEMPDIR", &configured) == 1 && !configured.empty()) dir = configured;
        }
        std::string dump = dir + kPathSeparator + m_volume;
        m_log.logMessage(tag, -1, "Volume [%s] volfile [%s]", m_volume.c_str(), dump.c_str());

        int rc = safe_file_name(m_volume)
                     ? write_file_replacing(dir, dump, m_volume, volfile.data(), static_cast<size_t>(size))
                     : -1;
        if (rc == -1) {
            m_log.logMessage(tag, -1, "Failed to open volfile [%s]", dump.c_str());
        } else if (rc != 0) {
            m_log.logMessage(tag, -1, "Failed to write volfile [%s]", dump.c_str());
        } else {
            m_log.logMessage(tag, -1, "Dumped vol info to file [%s]", dump.c_str());
            path = dump;
        }
    } catch (const std::bad_alloc&) {
        path.clear();
        m_log.logMessage(tag, -1, "Out of memory.Failed to extract vol file contents for volume [%s]",
                         m_volume.c_str());
    }
    return 0;
}

std::string glfs_fs::get_uuid() {
    static const char* const tag = "glfs_fs::get_uuid";
    if (!m_ready) not_ready(tag);
    if (!lgf_fops.glfs_get_volumeid) libgfapi_fops_no_method("get_volumeid", tag);
    char buffer[kVolumeIdBufferSize] = {};
    int ret = lgf_fops.glfs_get_volumeid(m_glfs, buffer, sizeof buffer);
    std::string uuid;
    if (ret >= 0) {
        size_t n = static_cast<size_t>(ret) < sizeof buffer ? static_cast<size_t>(ret) : sizeof buffer;
        uuid = Zqc::bin2hex(reinterpret_cast<const unsigned char*>(buffer), n);
    }
    if (m_debugLevel > 0)
        m_log.logMessage(tag, 1, "Volume [%s] uuid [%s] i_ret[%d]", m_volume.c_str(), uuid.c_str(), ret);
    return uuid;
}

bool glfs_fs::is_valid() {
    return m_ready && m_glfs != nullptr;
}

glfs_t* glfs_fs::get_glfs() {
    return m_glfs;
}

std::string glfs_fs::create_file_sys_args(std::list<std::string> options) {
    static const char* const tag = "glfs_fs::create_file_sys_args";
    std::string joined;
    bool first = true;
    for (const std::string& option : options) {
        if (!first) joined += ",";
        joined += option;
        first = false;
    }
    if (m_debugLevel > 0) m_log.logMessage(tag, 1, "File system arguments [%s]", joined.c_str());
    return joined;
}
