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
#include "glfs_heal_beneath.h"
#include "glfs_heal_bounded.h"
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

// open_dir_beneath's refusals in words; other errors as the host has them.
CWyError beneath_error(int code, const std::string& what) {
    if (code == ELOOP) return CWyError(code, what + ": a symbolic link on the way below the mount");
    if (code == EXDEV) return CWyError(code, what + ": a \"..\" on the way below the mount");
    return from_errno(code, what);
}

// A name anyone with the mount can create: a symlink must not lead root to
// a local device or file, and a FIFO or device must not hold the probe in
// open() or read(). The name's directory is reached from the mount's root
// without following any symlink; there only a regular file is opened,
// without following a final symlink and without blocking; the type is
// checked again on the open descriptor, in case the name changed in
// between.
class host_probe_file : public probe_file {
public:
    host_probe_file(std::string mount, beneath_walk walk, bool fall_back)
        : mount_(std::move(mount)), walk_(walk), fall_back_(fall_back) {}
    ~host_probe_file() override {
        if (fd_ >= 0) ::close(fd_);
    }
    CWyError open(const std::string& path) override {
        const std::string what = "open " + path;
        below_root at;
        if (!split_below(mount_, path, at)) return CWyError(EXDEV, what + ": not below the mount " + mount_);
        if (at.name == "..") return beneath_error(EXDEV, what);
        const owned_fd root(::open(mount_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (root.get() < 0) return from_errno(errno, what);
        const owned_fd dir(fall_back_ ? open_dir_beneath(root.get(), at.dir)
                                      : open_dir_beneath(root.get(), at.dir, walk_));
        if (dir.get() < 0) return beneath_error(errno, what);
        // A path ending in '/' names a directory.
        if (at.name.empty()) return not_regular(what);
        struct stat st;
        if (::fstatat(dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return from_errno(errno, what);
        if (!S_ISREG(st.st_mode)) return not_regular(what);
        int fd;
        do {
            fd = ::openat(dir.get(), at.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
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
    std::string mount_;
    beneath_walk walk_;
    bool fall_back_;  // openat2 first, the walk where the kernel lacks it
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

const char* const kProbeTag = "glfs_api::is_file_readable_from_mount";

// The probe's steps without a word to the log (they may run on a thread
// the caller has left): the step that failed and its error.
struct probe_result {
    const char* failed = nullptr;  // the log line's format; null when every step succeeded
    CWyError error;
};

probe_result run_probe(probe_file& file, const std::string& path) {
    // A short read is no failure; only an error the host reports is.
    char buffer[kBlock];
    std::size_t got = 0;
    CWyError e = file.open(path);
    if (e.IsError()) return {"Open on %s failed with %s", e};
    e = file.read(buffer, kBlock, &got);
    if (e.IsError()) return {"Read on %s failed with %s", e};
    long long size = 0;
    e = file.size(&size);
    if (e.IsError()) return {"Fetching Size on %s failed with %s", e};
    // An empty file has no other place to read: open and the first read
    // decide.
    if (size <= 0) return {};

    // Local to the call: the library runs on its callers' threads.
    std::mt19937_64 random(std::random_device{}());
    const probe_offsets at = offsets_for(size, random);
    long long position = 0;
    e = file.seek(at.random, &position);
    if (e.IsError()) return {"Seek on %s to random offset failed with %s", e};
    e = file.read(buffer, kBlock, &got);
    if (e.IsError()) return {"Read on %s failed with %s", e};
    e = file.seek(at.last, &position);
    if (e.IsError()) return {"Seek on %s to last 4096 bytes failed with %s", e};
    e = file.read(buffer, kBlock, &got);
    if (e.IsError()) return {"Read on %s failed with %s", e};
    return {};
}

// The probe's answer: 0 readable; 1, logged, with the failed step's error.
int reported(glfs_debug& log, const std::string& file_name, const probe_result& result, int& error) {
    if (!result.failed) return 0;
    error = result.error.Code();
    log.logMessage(kProbeTag, 2, result.failed, file_name.c_str(), result.error.AsString().c_str());
    return 1;
}

// Logs the refusal of a name that does not stay inside the mount (EINVAL).
bool refused(glfs_debug& log, const std::string& file_name, int& error) {
    if (inside_volume(file_name)) return false;
    error = EINVAL;
    log.logMessage(kProbeTag, -1, "Refusing file name [%s]: not a path inside the volume", file_name.c_str());
    return true;
}

// Logs why a read through the mount of `file_name` gave no answer; the
// error code the caller reports for it.
int not_done(glfs_debug& log, const char* tag, const char* what, const std::string& file_name, bounded_outcome outcome,
             std::chrono::milliseconds bound) {
    switch (outcome) {
        case bounded_outcome::timed_out:
            log.logMessage(tag, -1, "%s of [%s] did not end within [%lld] ms; it is left to end on its own", what,
                           file_name.c_str(), static_cast<long long>(bound.count()));
            return ETIMEDOUT;
        case bounded_outcome::too_many_held:
            log.logMessage(tag, -1,
                           "%s of [%s] not started: [%d] earlier reads are still held by the mount (limit [%d])", what,
                           file_name.c_str(), held_reads(), kHeldReadLimit);
            return EBUSY;
        case bounded_outcome::no_thread:
        case bounded_outcome::done:
            break;
    }
    log.logMessage(tag, -1, "%s of [%s] not started: no thread for it", what, file_name.c_str());
    return EAGAIN;
}

// A probe that timed out, or was not started because earlier ones are
// still held: the mount is not answering.
bool held_by_mount(int error) {
    return error == ETIMEDOUT || error == EBUSY;
}

// The gfid GlusterFS gives the file, read below the mount as the probe
// reaches it. Owned with the thread that reads it.
struct gfid_read {
    std::string mount;
    std::string path;
    ssize_t size = -1;  // of `value`; -1 with `error` when the read failed
    int error = 0;
    char value[kBlock];
};

void read_gfid(gfid_read& r) {
    below_root at;
    if (!split_below(r.mount, r.path, at) || at.name == "..") {
        r.error = EXDEV;
        return;
    }
    const owned_fd root(::open(r.mount.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const owned_fd dir(root.get() < 0 ? -1 : open_dir_beneath(root.get(), at.dir));
    if (dir.get() < 0) {
        r.error = errno;
        return;
    }
    // There is no getxattr relative to a descriptor before Linux 6.13: the
    // name is taken below the directory's entry in /proc, which stands for
    // the directory just opened, and a final symlink is not followed.
    const std::string dir_path = "/proc/self/fd/" + std::to_string(dir.get());
    const ssize_t n = at.name.empty()
                          ? ::getxattr(dir_path.c_str(), kGfidAttribute, r.value, sizeof r.value)
                          : ::lgetxattr((dir_path + "/" + at.name).c_str(), kGfidAttribute, r.value, sizeof r.value);
    if (n < 0)
        r.error = errno;
    else
        r.size = n;
}

}  // namespace

std::unique_ptr<probe_file> host_file(const std::string& mount) {
    return std::make_unique<host_probe_file>(mount, beneath_walk::openat2, true);
}

std::unique_ptr<probe_file> host_file(const std::string& mount, beneath_walk walk) {
    return std::make_unique<host_probe_file>(mount, walk, false);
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
    error = 0;
    if (refused(log, file_name, error)) return 1;
    return reported(log, file_name, run_probe(file, mount_path), error);
}

int readable_within(glfs_debug& log, std::unique_ptr<probe_file> file, const std::string& mount_path,
                    const std::string& file_name, int& error, std::chrono::milliseconds bound) {
    error = 0;
    if (refused(log, file_name, error)) return 1;
    // Owned with the thread: past the bound it may run on after this call.
    struct probe_run {
        std::unique_ptr<probe_file> file;
        std::string path;
        probe_result result;
    };
    auto run = std::make_shared<probe_run>(probe_run{std::move(file), mount_path, {}});
    const bounded_outcome outcome = run_within(bound, [run] { run->result = run_probe(*run->file, run->path); });
    if (outcome != bounded_outcome::done) {
        error = not_done(log, kProbeTag, "Probe", file_name, outcome, bound);
        return 1;
    }
    return reported(log, file_name, run->result, error);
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

int readable(subject& s, int& error) {
    return readable_within(s.log, host_file(s.mount), s.mount_path, s.file_name, error, read_bound());
}

int readable(subject& s) {
    int error = 0;
    return readable(s, error);
}

int heal(subject& s) {
    static const char* const tag = "glfs_api::heal_file";
    // Waiting cannot make a refused name readable.
    if (refused(s, tag)) return 1;
    int error = 0;
    for (int attempt = 0; attempt < kHealAttempts; ++attempt) {
        // No heal information (-1) counts as listed: nothing says the file
        // is healthy.
        if (readable(s, error) == 0 && in_heal_info(s) == 0) return 0;
        // A mount that holds one read holds the next: another round would
        // only leave one more thread to it.
        if (held_by_mount(error)) break;
        WYSLEEP_InTeRnAl(kHealWaitMs, __FILE__, __LINE__);
    }
    // Readable now counts as healed, listed or not.
    int result = 0;
    if (held_by_mount(error) || readable(s, error) != 0) {
        s.log.logMessage(tag, 2, "Read on %s failed with %d.", s.mount_path.c_str(), error);
        result = 1;
    }
    s.log.logMessage(tag, 2, "returning %d.", result);
    return result;
}

int stale(subject& s) {
    static const char* const tag = "glfs_api::heal_file";
    if (refused(s, tag)) return 1;
    auto gfid = std::make_shared<gfid_read>();
    gfid->mount = s.mount;
    gfid->path = s.mount_path;
    const std::chrono::milliseconds bound = read_bound();
    const bounded_outcome outcome = run_within(bound, [gfid] { read_gfid(*gfid); });
    if (outcome != bounded_outcome::done) {
        const int err = not_done(s.log, tag, "Gfid read", s.file_name, outcome, bound);
        s.log.logMessage(tag, 2, "Getxattr on %s failed with %d.", s.mount_path.c_str(), err);
        // The reads that would follow are held as well.
        return 1;
    }
    if (gfid->size < 0) {
        s.log.logMessage(tag, 2, "Getxattr on %s failed with %d.", s.mount_path.c_str(), gfid->error);
    } else {
        s.heal_info_name = "<gfid:" + std::string(gfid->value, static_cast<std::size_t>(gfid->size)) + ">";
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
