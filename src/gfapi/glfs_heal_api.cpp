// Heal checks of single files: the heal information of the volume and read
// probes through its FUSE mount.
#include "glfs_heal_api.h"

#include <errno.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <unordered_set>

#include "glfs_heal_api_internal.h"
#include "zqhost/sleep.h"

namespace glfs_heal_checks {

namespace {

// heal() runs up to three rounds and sleeps kHealWaitMs (1000 ms) after each miss, so a file that
// never heals costs about three seconds before the final read.
constexpr int kHealAttempts = 3;
constexpr unsigned int kHealWaitMs = 1000;
// GlusterFS answers this virtual attribute with the file's gfid as text.
const char* const kGfidAttribute = "glusterfs.gfid.string";

// Forwards each probe call to one CWyFile. host_file() makes a new one for each readable() call,
// so no handle is shared between calls.
class host_probe_file : public probe_file {
public:
    CWyError open(const std::string& path) override { return file_.Open(path.c_str(), 0, 256); }
    CWyError read(char* buffer, std::size_t length, std::size_t* got) override {
        return file_.Read(buffer, length, got);
    }
    CWyError seek(long long offset, long long* position) override { return file_.Seek(offset, 0, position); }
    CWyError size(long long* size) override { return file_.Size(size); }

private:
    CWyFile file_;
};

}  // namespace

std::unique_ptr<probe_file> host_file() {
    return std::make_unique<host_probe_file>();
}

// The random offset is uniform over [0, size-1], and `last` is the start of the final block: a
// size of 3*kBlock gives 2*kBlock, and any size up to kBlock gives 0. The size must be at least 1;
// readable() returns before reaching this on an empty file.
probe_offsets offsets_for(long long size, std::mt19937_64& random) {
    // Any byte of the file may be the random one, also beyond 2 GiB.
    std::uniform_int_distribution<long long> anywhere(0, size - 1);
    const long long block = static_cast<long long>(kBlock);
    return probe_offsets{anywhere(random), (size > block ? size : block) - block};
}

// Returns 0 when open, the first block read, the size call and, for a non-empty file, the reads at
// a random offset and at the last block all succeed. Otherwise it returns 1 with `error` set to
// the failing call's code, logged at level 2; `error` is cleared first, so a success leaves it 0.
int readable(glfs_debug& log, probe_file& file, const std::string& mount_path, const std::string& file_name,
             int& error) {
    static const char* const tag = "glfs_api::is_file_readable_from_mount";
    error = 0;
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

// An empty set gives -1, since it cannot tell "nothing to heal" from "nothing listed". Otherwise
// it gives 1 when the set holds exactly the file name or its gfid form, else 0.
int in_heal_info(subject& s) {
    static const char* const tag = "glfs_api::is_file_in_heal_info";
    const std::unordered_set<std::string> info = s.volume.get_heal_info();
    if (info.empty()) return -1;
    const int result = info.count(s.file_name) != 0 || info.count(s.heal_info_name) != 0 ? 1 : 0;
    s.log.logMessage(tag, 2, "returning %d.", result);
    return result;
}

// Uses a fresh host file for each call and drops the error code; only the 0 or 1 reaches the
// caller.
int readable(subject& s) {
    int error = 0;
    return readable(s.log, *host_file(), s.mount_path, s.file_name, error);
}

// Returns 0 as soon as a round finds the file both readable and absent from the heal information.
int heal(subject& s) {
    static const char* const tag = "glfs_api::heal_file";
    for (int attempt = 0; attempt < kHealAttempts; ++attempt) {
        // No heal information (-1) counts as listed: nothing says the file
        // is healthy.
        if (readable(s) == 0 && in_heal_info(s) == 0) return 0;
        WYSLEEP_InTeRnAl(kHealWaitMs, __FILE__, __LINE__);
    }
    // Readable now counts as healed, listed or not.
    int error = 0;
    int result = 0;
    // This last read keeps the error code so the log can name it.
    if (readable(s.log, *host_file(), s.mount_path, s.file_name, error) != 0) {
        s.log.logMessage(tag, 2, "Read on %s failed with %d.", s.mount_path.c_str(), error);
        result = 1;
    }
    s.log.logMessage(tag, 2, "returning %d.", result);
    return result;
}

// Replaces heal_info_name with "<gfid:...>" built from the gfid attribute, so a heal entry listed
// by gfid matches. When lgetxattr fails, the earlier name stays.
int stale(subject& s) {
    static const char* const tag = "glfs_api::heal_file";
    char value[kBlock];
    const ssize_t n = ::lgetxattr(s.mount_path.c_str(), kGfidAttribute, value, sizeof value);
    if (n < 0) {
        const int err = errno;
        s.log.logMessage(tag, 2, "Getxattr on %s failed with %d.", s.mount_path.c_str(), err);
    } else {
        s.heal_info_name = "<gfid:" + std::string(value, static_cast<std::size_t>(n)) + ">";
    }
    // The -1 of in_heal_info is nonzero, so missing heal information also leads into heal().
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
    // Each public call builds a fresh subject whose mount path is kMount followed directly by the
    // file name.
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
