// Heal checks of single files: the heal information of the volume and read
// probes through its FUSE mount.
#include "glfs_heal_api.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string_view>
#include <unordered_set>

#include "glfs_heal_api_internal.h"
#include "zqhost/sleep.h"

namespace glfs_heal_checks {

namespace {

constexpr int kHealAttempts = 3;
constexpr unsigned int kHealWaitMs = 1000;
// GlusterFS answers this virtual attribute with the file's gfid as text.
const char* const kGfidAttribute = "glusterfs.gfid.string";

std::string error_text(int code) {
    char buffer[256];
    return ::strerror_r(code, buffer, sizeof buffer);
}

CWyError from_errno(int code, const std::string& what) {
    return CWyError(code, what + ": " + error_text(code));
}

// A name anyone with the mount can create: a symlink must not lead root to
// a local device or file, and a FIFO or device must not hold the probe in
// open() or read(). Only regular files are opened, without following a
// final symlink and without blocking; the type is checked again on the
// open descriptor, in case the name changed in between.
class host_probe_file : public probe_file {
public:
    ~host_probe_file() override {
        if (fd_ >= 0) ::close(fd_);
    }
    CWyError open(const std::string& path) override {
        const std::string what = "open " + path;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return from_errno(errno, what);
        if (!S_ISREG(st.st_mode)) return not_regular(what);
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return from_errno(errno, what);
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return not_regular(what);
        }
        fd_ = fd;
        return CWyError();
    }
    CWyError read(char* buffer, std::size_t length, std::size_t* got) override {
        *got = 0;
        // As the host's file class: short reads are retried until the
        // request is met or the file ends.
        while (*got < length) {
            const ssize_t n = ::read(fd_, buffer + *got, length - *got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return from_errno(errno, "read");
            if (n == 0) break;
            *got += static_cast<std::size_t>(n);
        }
        return CWyError();
    }
    CWyError seek(long long offset, long long* position) override {
        const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
        if (at < 0) return from_errno(errno, "seek");
        *position = at;
        return CWyError();
    }
    CWyError size(long long* size) override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return from_errno(errno, "size");
        *size = st.st_size;
        return CWyError();
    }

private:
    static CWyError not_regular(const std::string& what) { return CWyError(EINVAL, what + ": not a regular file"); }
    int fd_ = -1;
};

// Logs the refusal of a name that does not stay inside the mount.
bool refused(subject& s, const char* tag) {
    if (inside_volume(s.file_name)) return false;
    s.log.logMessage(tag, -1, "Refusing file name [%s]: not a path inside the volume", s.file_name.c_str());
    return true;
}

// GlusterFS prints an entry as its path or "<gfid:UUID>", then the state
// of the entry after " - " when it has one ("/f - Possibly undergoing heal",
// "/f - Is in split-brain"). Blanks inside a path stay part of it.
bool names_entry(std::string_view line, const std::string& name) {
    if (name.empty() || !line.starts_with(name)) return false;
    const std::string_view rest = line.substr(name.size());
    return rest.empty() || rest.starts_with(" - ");
}

}  // namespace

std::unique_ptr<probe_file> host_file() {
    return std::make_unique<host_probe_file>();
}

probe_offsets offsets_for(long long size, std::mt19937_64& random) {
    // Any byte of the file may be the random one, also beyond 2 GiB.
    std::uniform_int_distribution<long long> anywhere(0, size - 1);
    const long long block = static_cast<long long>(kBlock);
    return probe_offsets{anywhere(random), (size > block ? size : block) - block};
}

bool inside_volume(const std::string& file_name) {
    if (!file_name.starts_with('/')) return false;
    std::string_view rest(file_name);
    while (!rest.empty()) {
        const std::size_t end = rest.find('/');
        if (rest.substr(0, end) == "..") return false;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return true;
}

int readable(glfs_debug& log, probe_file& file, const std::string& mount_path, const std::string& file_name,
             int& error) {
    static const char* const tag = "glfs_api::is_file_readable_from_mount";
    error = 0;
    if (!inside_volume(file_name)) {
        error = EINVAL;
        log.logMessage(tag, -1, "Refusing file name [%s]: not a path inside the volume", file_name.c_str());
        return 1;
    }
    const auto failed = [&](const char* format, const CWyError& e) {
        error = e.Code();
        log.logMessage(tag, 2, format, file_name.c_str(), e.AsString().c_str());
        return 1;
    };
    // A short read is no failure; only an error the host reports is.
    char buffer[kBlock];
    std::size_t got = 0;
    CWyError e = file.open(mount_path);
    if (e.IsError()) return failed("Open on %s failed with %s", e);
    e = file.read(buffer, kBlock, &got);
    if (e.IsError()) return failed("Read on %s failed with %s", e);
    long long size = 0;
    e = file.size(&size);
    if (e.IsError()) return failed("Fetching Size on %s failed with %s", e);
    // An empty file has no other place to read: open and the first read
    // decide.
    if (size <= 0) return 0;

    // Local to the call: the library runs on its callers' threads.
    std::mt19937_64 random(std::random_device{}());
    const probe_offsets at = offsets_for(size, random);
    long long position = 0;
    e = file.seek(at.random, &position);
    if (e.IsError()) return failed("Seek on %s to random offset failed with %s", e);
    e = file.read(buffer, kBlock, &got);
    if (e.IsError()) return failed("Read on %s failed with %s", e);
    e = file.seek(at.last, &position);
    if (e.IsError()) return failed("Seek on %s to last 4096 bytes failed with %s", e);
    e = file.read(buffer, kBlock, &got);
    if (e.IsError()) return failed("Read on %s failed with %s", e);
    return 0;
}

int in_heal_info(subject& s) {
    static const char* const tag = "glfs_api::is_file_in_heal_info";
    const std::unordered_set<std::string> info = s.volume.get_heal_info();
    if (info.empty()) return -1;
    int result = 0;
    for (const std::string& line : info)
        if (names_entry(line, s.file_name) || names_entry(line, s.heal_info_name)) result = 1;
    s.log.logMessage(tag, 2, "returning %d.", result);
    return result;
}

int readable(subject& s) {
    int error = 0;
    return readable(s.log, *host_file(), s.mount_path, s.file_name, error);
}

int heal(subject& s) {
    static const char* const tag = "glfs_api::heal_file";
    // Waiting cannot make a refused name readable.
    if (refused(s, tag)) return 1;
    for (int attempt = 0; attempt < kHealAttempts; ++attempt) {
        // No heal information (-1) counts as listed: nothing says the file
        // is healthy.
        if (readable(s) == 0 && in_heal_info(s) == 0) return 0;
        WYSLEEP_InTeRnAl(kHealWaitMs, __FILE__, __LINE__);
    }
    // Readable now counts as healed, listed or not.
    int error = 0;
    int result = 0;
    if (readable(s.log, *host_file(), s.mount_path, s.file_name, error) != 0) {
        s.log.logMessage(tag, 2, "Read on %s failed with %d.", s.mount_path.c_str(), error);
        result = 1;
    }
    s.log.logMessage(tag, 2, "returning %d.", result);
    return result;
}

int stale(subject& s) {
    static const char* const tag = "glfs_api::heal_file";
    if (refused(s, tag)) return 1;
    char value[kBlock];
    const ssize_t n = ::lgetxattr(s.mount_path.c_str(), kGfidAttribute, value, sizeof value);
    if (n < 0) {
        const int err = errno;
        s.log.logMessage(tag, 2, "Getxattr on %s failed with %d.", s.mount_path.c_str(), err);
    } else {
        s.heal_info_name = "<gfid:" + std::string(value, static_cast<std::size_t>(n)) + ">";
    }
    const bool needs_healing = in_heal_info(s) != 0 || readable(s) != 0;
    return needs_healing ? heal(s) : 0;
}

}  // namespace glfs_heal_checks

glfs_heal_api::glfs_heal_api(std::string volume, std::string file)
    : m_volName(std::move(volume)), m_fileName(std::move(file)), m_healInfoName(m_fileName), m_log(), m_volume() {
    m_log.logMessage("glfs_api::glfs_api", 0, "Volume name:[%s];File name:[%s]", m_volName.c_str(), m_fileName.c_str());
    m_volume = glfs_volume(m_volName, "", GLFS_VOL_DISPERSE);
}

int glfs_heal_api::is_file_in_heal_info() {
    glfs_heal_checks::subject s{m_log, m_volume, m_fileName, m_healInfoName, glfs_heal_checks::kMount + m_fileName};
    return glfs_heal_checks::in_heal_info(s);
}

int glfs_heal_api::is_file_readable_from_mount() {
    glfs_heal_checks::subject s{m_log, m_volume, m_fileName, m_healInfoName, glfs_heal_checks::kMount + m_fileName};
    return glfs_heal_checks::readable(s);
}

int glfs_heal_api::heal_file() {
    glfs_heal_checks::subject s{m_log, m_volume, m_fileName, m_healInfoName, glfs_heal_checks::kMount + m_fileName};
    return glfs_heal_checks::heal(s);
}

int glfs_heal_api::is_file_stale() {
    glfs_heal_checks::subject s{m_log, m_volume, m_fileName, m_healInfoName, glfs_heal_checks::kMount + m_fileName};
    return glfs_heal_checks::stale(s);
}
