// The registry store over one SQLite file. Node scripts write the same table
// directly, so the schema is fixed and every writer copes with the others:
// WAL so readers never block writers, a busy timeout plus our own retries for
// the cases SQLite reports busy without waiting, and synchronous=FULL so a
// committed value survives a crash. The database and its directory must be
// the running user's and writable by nobody else, and the database is
// opened without following a symbolic link.
#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "defaults.h"
#include "zqhost/backend.h"

namespace zqhost {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS registry(section TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, "
    "PRIMARY KEY(section, name))";
constexpr int kBusyTimeoutMs = 5000;
// Attempts of one statement that keeps reporting busy after the busy timeout.
constexpr int kBusyAttempts = 6;

bool is_busy(int rc) {
    int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void backoff(int attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5 << attempt));
}

// Creates the missing directories above `path` with mode 0700.
void make_parent_dirs(const std::string& path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string dir = path.substr(0, pos);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

// Creates the database file with mode 0600 before SQLite sees it; SQLite
// then gives its -wal and -shm files the same mode. O_EXCL keeps us from
// creating through a planted symlink.
void create_file_private(const std::string& path) {
    make_parent_dirs(path);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;  // exists already, or SQLite will report why it cannot open it
    ::fchmod(fd, 0600);  // the umask may have taken bits away
    ::close(fd);
}

// Owned by the running user and writable by nobody else.
bool private_to_us(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Why the database at `path` may not be used, or empty when it may. Another
// user who could write the file or its directory could swap the database
// (or plant its -wal beside it) and feed the library settings; a symbolic
// link would have us write wherever it points.
std::string refusal_of(const std::string& path) {
    const std::string dir = parent_of(path);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return "directory [" + dir + "] cannot be read";
    if (!private_to_us(st)) return "directory [" + dir + "] belongs to another user or others may write it";
    if (::lstat(path.c_str(), &st) != 0) return "";  // SQLite reports why it cannot create it
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (!private_to_us(st)) return "it belongs to another user or others may write it";
    return "";
}

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

class SqliteRegistry : public RegistryStore {
public:
    explicit SqliteRegistry(std::string path) : path_(std::move(path)) {}
    ~SqliteRegistry() override {
        std::lock_guard<std::mutex> lock(mutex_);
        close_locked();
    }

    bool get(const std::string& section, const std::string& name, std::string& value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_locked()) return false;
        sqlite3_stmt* s = get_.get();
        if (!bind_key(s, section, name)) return false;
        int rc = step_with_retry(s);
        bool found = false;
        if (rc == SQLITE_ROW) {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            int bytes = sqlite3_column_bytes(s, 0);
            value.assign(text ? text : "", text ? static_cast<size_t>(bytes) : 0);
            found = true;
        }
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return found;
    }

    bool set(const std::string& section, const std::string& name, const std::string& value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_locked()) return false;
        sqlite3_stmt* s = set_.get();
        if (!bind_key(s, section, name)) return false;
        if (!bind_text(s, 3, value)) {
            sqlite3_clear_bindings(s);
            return false;
        }
        int rc = step_with_retry(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return rc == SQLITE_DONE;
    }

    bool remove(const std::string& section, const std::string& name) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_locked()) return false;
        sqlite3_stmt* s = delete_.get();
        if (!bind_key(s, section, name)) return false;
        int rc = step_with_retry(s);
        bool removed = rc == SQLITE_DONE && sqlite3_changes(db_) > 0;
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return removed;
    }

    std::vector<RegistryEntry> list(const std::string& section) override {
        std::vector<RegistryEntry> entries;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_locked()) return entries;
        sqlite3_stmt* s = section.empty() ? list_all_.get() : list_section_.get();
        if (!section.empty() && !bind_text(s, 1, section)) return entries;
        for (int attempt = 0;; ++attempt) {
            int rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) {
                entries.push_back(RegistryEntry{column(s, 0), column(s, 1), column(s, 2)});
                continue;
            }
            // Busy before the first row: start again; later, keep what was read.
            if (is_busy(rc) && entries.empty() && attempt < kBusyAttempts) {
                sqlite3_reset(s);
                backoff(attempt);
                continue;
            }
            break;
        }
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return entries;
    }

private:
    static std::string column(sqlite3_stmt* s, int i) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
    }

    static bool bind_text(sqlite3_stmt* s, int index, const std::string& text) {
        return sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
    }

    static bool bind_key(sqlite3_stmt* s, const std::string& section, const std::string& name) {
        if (bind_text(s, 1, section) && bind_text(s, 2, name)) return true;
        sqlite3_clear_bindings(s);
        return false;
    }

    // The busy handler covers most contention; SQLite still returns busy at
    // once in a few WAL cases (recovery, a snapshot that moved), so retry.
    static int step_with_retry(sqlite3_stmt* s) {
        int rc = sqlite3_step(s);
        for (int attempt = 0; is_busy(rc) && attempt < kBusyAttempts; ++attempt) {
            sqlite3_reset(s);
            backoff(attempt);
            rc = sqlite3_step(s);
        }
        return rc;
    }

    bool exec_with_retry(const char* sql) {
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        for (int attempt = 0; is_busy(rc) && attempt < kBusyAttempts; ++attempt) {
            backoff(attempt);
            rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        }
        return rc == SQLITE_OK;
    }

    bool prepare(const char* sql, Stmt& out) {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        for (int attempt = 0; is_busy(rc) && attempt < kBusyAttempts; ++attempt) {
            backoff(attempt);
            rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        }
        out.reset(s);
        return rc == SQLITE_OK;
    }

    // Opens on first use and again after a failure, so a store whose file
    // could not be opened (directory missing, disk full) recovers later.
    bool open_locked() {
        if (db_) return true;
        create_file_private(path_);
        std::string refusal = refusal_of(path_);
        if (!refusal.empty()) {
            report_refusal(refusal);
            return false;
        }
        refusal_reported_.clear();
        int rc = sqlite3_open_v2(
            path_.c_str(), &db_,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (rc != SQLITE_OK) {
            close_locked();
            return false;
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        bool ok = exec_with_retry("PRAGMA journal_mode=WAL") && exec_with_retry("PRAGMA synchronous=FULL") &&
                  exec_with_retry(kSchema) &&
                  prepare("SELECT value FROM registry WHERE section = ?1 AND name = ?2", get_) &&
                  prepare(
                      "INSERT INTO registry(section, name, value) VALUES(?1, ?2, ?3) "
                      "ON CONFLICT(section, name) DO UPDATE SET value = excluded.value",
                      set_) &&
                  prepare("DELETE FROM registry WHERE section = ?1 AND name = ?2", delete_) &&
                  prepare("SELECT section, name, value FROM registry ORDER BY section, name", list_all_) &&
                  prepare("SELECT section, name, value FROM registry WHERE section = ?1 ORDER BY name", list_section_);
        if (!ok) close_locked();
        return ok;
    }

    // One line per reason, not one per call: every access retries the open.
    void report_refusal(const std::string& refusal) {
        if (refusal == refusal_reported_) return;
        refusal_reported_ = refusal;
        std::string message = "Registry [" + path_ + "] refused: " + refusal;
        LogRecord record;
        record.level = -1;
        record.tag = "zqhost::registry";
        record.message = message;
        log_sink().write(record);
    }

    void close_locked() {
        get_.reset();
        set_.reset();
        delete_.reset();
        list_all_.reset();
        list_section_.reset();
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    const std::string path_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::string refusal_reported_;
    Stmt get_, set_, delete_, list_all_, list_section_;
};

}  // namespace

std::unique_ptr<RegistryStore> make_sqlite_registry(const std::string& path) {
    return std::make_unique<SqliteRegistry>(path);
}

namespace detail {

RegistryStore& default_registry() {
    // Never destroyed: host objects may still read settings from static
    // destructors at exit.
    static SqliteRegistry* store = new SqliteRegistry(registry_path());
    return *store;
}

}  // namespace detail
}  // namespace zqhost
