// The registry: ZQPlatformInfo and the by-name helpers over the SQLite store,
// the store's file, several processes writing at once, and the zqreg tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "zqhost/backend.h"
#include "zqhost/registry.h"
#include "zqhost/shell_quote.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zqpx_utils.h"

namespace {

using zqhost::testing::HostFakes;
using zqhost::testing::TempDir;

// Runs SQL through the sqlite3 shell, as the node scripts reach the file.
std::string sqlite_cli(const std::string& db, const std::string& sql) {
    // The shell's busy timeout of 5000 ms makes it wait for a lock held by a store connection
    // instead of failing at once. Both the path and the SQL go through quote_arg, so spaces and
    // quotes reach sqlite3 intact. Output is returned raw, trailing newline included, and is empty
    // if popen fails.
    std::string command = "sqlite3 -cmd '.timeout 5000' " + zqhost::quote_arg(db) + " " + zqhost::quote_arg(sql);
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Keeps the permission bits plus setuid, setgid and sticky. A path that cannot be stat'ed gives 0,
// which never equals an expected mode such as 0600. stat follows symbolic links.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(RegistryTest, GetNumberReadsDecimalWithWrapAndRefusesTheRest) {
    // result is the expected return of getNumber; value matters only when result is 1.
    struct Case {
        const char* stored;
        int result;
        uint64_t value;
    };
    // Surrounding blanks are accepted and "-1" wraps to UINT64_MAX. One past the largest value, a
    // hex prefix, trailing letters, a lone sign and the empty string are all refused.
    const Case cases[] = {
        {"0", 1, 0},
        {"42", 1, 42},
        {" 7\n", 1, 7},
        {"-1", 1, UINT64_MAX},
        {"4294967295", 1, 4294967295ull},
        {"18446744073709551615", 1, UINT64_MAX},
        {"18446744073709551616", 0, 0},  // overflows
        {"", 0, 0},
        {"abc", 0, 0},
        {"12abc", 0, 0},
        {"0x10", 0, 0},
        {"-", 0, 0},
    };
    // Values are written through the fakes' store and read back through ZQPlatformInfo, so each
    // case tests the parse, not the storage.
    HostFakes fakes;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("stored \"") + c.stored + "\"");
        ASSERT_TRUE(fakes.registry->set("Spoolward", "nValue", c.stored));
        ZQPlatformInfo info;
        // 12345 is a sentinel: after a refusal it must still be there.
        uint64_t value = 12345;
        EXPECT_EQ(info.getNumber("Spoolward", "nValue", &value), c.result);
        EXPECT_EQ(value, c.result ? c.value : 12345u);  // untouched on failure
    }
    // An absent name fails the same way as an unparsable one and also leaves the output alone.
    ZQPlatformInfo info;
    uint64_t value = 99;
    EXPECT_EQ(info.getNumber("Spoolward", "nAbsent", &value), 0);
    EXPECT_EQ(value, 99u);
}

TEST(RegistryTest, StringsAreStoredReadReplacedAndDeleted) {
    HostFakes fakes;
    ZQPlatformInfo info;
    std::string text = "unchanged";
    EXPECT_EQ(info.getString("Base", "dORRERYTEMPDIR", &text), 0);
    EXPECT_EQ(text, "unchanged");

    const char value[] = "/var/tmp/orrery and more";
    // The length argument decides what is stored: 12 bytes of the text give "/var/tmp/orr".
    // setString returns nonzero on success, while getString returns 1 for found and 0 for absent.
    EXPECT_NE(info.setString("Base", "dORRERYTEMPDIR", value, 12), 0);  // only the first 12 bytes
    EXPECT_EQ(info.getString("Base", "dORRERYTEMPDIR", &text), 1);
    EXPECT_EQ(text, "/var/tmp/orr");

    // Replacing a value with a shorter one leaves no tail of the old one.
    EXPECT_NE(info.setString("Base", "dORRERYTEMPDIR", "/tmp", 4), 0);
    EXPECT_EQ(info.getString("Base", "dORRERYTEMPDIR", &text), 1);
    EXPECT_EQ(text, "/tmp");

    // Sections keep equal names apart.
    EXPECT_EQ(info.getString("Spoolward", "dORRERYTEMPDIR", &text), 0);

    // An empty value is still a row: getString finds it (1) and yields "", unlike an absent name
    // (0).
    EXPECT_NE(info.setString("Base", "empty", "", 0), 0);
    EXPECT_EQ(info.getString("Base", "empty", &text), 1);
    EXPECT_EQ(text, "");

    // deleteField returns 1 only when a row was actually removed.
    EXPECT_EQ(info.deleteField("Base", "dORRERYTEMPDIR"), 1);
    EXPECT_EQ(info.getString("Base", "dORRERYTEMPDIR", &text), 0);
    EXPECT_EQ(info.deleteField("Base", "dORRERYTEMPDIR"), 0);  // nothing left to delete
    EXPECT_EQ(info.deleteField("Base", "neverThere"), 0);
}

TEST(RegistryTest, HostileTextIsStoredVerbatim) {
    HostFakes fakes;
    ZQPlatformInfo info;
    // The texts cover SQL quoting, backslashes, control characters and an embedded NUL. The
    // explicit length 10 keeps the bytes after the NUL. Each text serves as both name and value.
    const std::vector<std::string> texts = {
        "x'); DROP TABLE registry; --",
        "a\"b'c\\d",
        std::string("nul\0inside", 10),
        "line one\nline two\ttab",
    };
    for (const std::string& t : texts) {
        ASSERT_NE(info.setString("Spoolward", t, t.data(), t.size()), 0);
        std::string back;
        ASSERT_EQ(info.getString("Spoolward", t, &back), 1);
        EXPECT_EQ(back, t);
    }
    // One row per text shows that none was lost or merged with another.
    EXPECT_EQ(fakes.registry->list("Spoolward").size(), texts.size());
}

TEST(RegistryTest, NamedValuesLiveInTheSpoolwardSection) {
    HostFakes fakes;
    std::string value = "keep";
    // get_reg_key uses the opposite convention to getString: 0 means found and nonzero means
    // absent. On failure the output is left as it was.
    EXPECT_NE(zqpx_utils::get_reg_key("nGlusterdPeerFilesBackupStatus", value), 0);
    EXPECT_EQ(value, "keep");
    EXPECT_EQ(zqpx_utils::set_reg_key("nGlusterdPeerFilesBackupStatus", "1"), 0);
    EXPECT_EQ(zqpx_utils::get_reg_key("nGlusterdPeerFilesBackupStatus", value), 0);
    EXPECT_EQ(value, "1");
    ZQPlatformInfo info;
    std::string direct;
    // The helpers store under kNamedValueSection, so ZQPlatformInfo sees the same row.
    EXPECT_EQ(info.getString(zqhost::kNamedValueSection, "nGlusterdPeerFilesBackupStatus", &direct), 1);
    EXPECT_EQ(direct, "1");
    EXPECT_STREQ(zqhost::kNamedValueSection, "Spoolward");
}

TEST(RegistryTest, ListIsOrderedAndFiltersBySection) {
    TempDir dir;
    // A real SQLite store on a temporary file, not the fakes' store.
    auto store = zqhost::make_sqlite_registry(dir.file("r.db"));
    ASSERT_TRUE(store->set("Spoolward", "b", "2"));
    ASSERT_TRUE(store->set("Base", "z", "26"));
    ASSERT_TRUE(store->set("Spoolward", "a", "1"));
    ASSERT_TRUE(store->set("Leafwarden", "FilesNotToBackup", "/ws/disk1"));

    std::vector<std::string> all;
    // An empty section lists every row, ordered by section and then name, whatever the insertion
    // order: Base, Leafwarden, Spoolward/a, Spoolward/b.
    for (const auto& e : store->list("")) all.push_back(e.section + "/" + e.name + "=" + e.value);
    EXPECT_EQ(all, (std::vector<std::string>{"Base/z=26", "Leafwarden/FilesNotToBackup=/ws/disk1", "Spoolward/a=1",
                                             "Spoolward/b=2"}));
    std::vector<std::string> spoolward;
    for (const auto& e : store->list("Spoolward")) spoolward.push_back(e.name);
    EXPECT_EQ(spoolward, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(store->list("Nothing").empty());
}

TEST(RegistryTest, FileHasTheSharedSchemaAndPrivateModes) {
    TempDir dir;
    // Neither parent directory exists yet; the store must create both.
    const std::string db = dir.file("new/sub/registry.db");
    mode_t old_mask = ::umask(0);  // the store must not rely on the caller's umask
    auto store = zqhost::make_sqlite_registry(db);
    ASSERT_TRUE(store->set("Spoolward", "nGlusterFSDebugLevel", "1"));
    ::umask(old_mask);

    // Database, WAL and shared-memory files are all 0600, and the directories the store created
    // are 0700. The -wal and -shm files exist because the store's connection is still open.
    EXPECT_EQ(mode_of(db), 0600);
    EXPECT_EQ(mode_of(db + "-wal"), 0600);
    EXPECT_EQ(mode_of(db + "-shm"), 0600);
    EXPECT_EQ(mode_of(dir.file("new")), 0700);
    EXPECT_EQ(mode_of(dir.file("new/sub")), 0700);

    // Node scripts write this table directly: check it is exactly the table
    // they expect, and read what one of them writes.
    EXPECT_EQ(sqlite_cli(db, "SELECT sql FROM sqlite_master WHERE name='registry';"),
              "CREATE TABLE registry(section TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, "
              "PRIMARY KEY(section, name))\n");
    // WAL mode is recorded in the file itself, so a separate sqlite3 process reports it.
    EXPECT_EQ(sqlite_cli(db, "PRAGMA journal_mode;"), "wal\n");
    // A row inserted by another process must be visible to the store's already-open connection.
    sqlite_cli(db, "INSERT INTO registry VALUES('Spoolward','sFilterVolumes','v1,v2');");

    std::string value;
    EXPECT_TRUE(store->get("Spoolward", "sFilterVolumes", value));
    EXPECT_EQ(value, "v1,v2");
}

// Whoever can write the database or its directory can feed the library
// settings (or, through a symlink, make it write elsewhere): such a store
// is refused, reading and writing alike, with one line in the host log.
struct PlaceCase {
    const char* name;
    mode_t dir_mode;
    int dir_owner;  // -1: the running user
    int file_mode;  // -1: no file before the store opens it
    // -1 keeps the file's owner as created.
    int file_owner;
    bool symlink;  // the database path is a symbolic link to a private file
    // Whether set, get and list are expected to succeed.
    bool usable;
};

TEST(RegistryTest, DatabaseAndDirectoryMustBePrivateToTheRunningUser) {
    const PlaceCase cases[] = {
        {"new file in a private directory", 0700, -1, -1, -1, false, true},
        {"directory others may read", 0755, -1, -1, -1, false, true},
        {"existing file others may read", 0700, -1, 0644, -1, false, true},
        {"group-writable directory", 0770, -1, -1, -1, false, false},
        {"world-writable directory", 0757, -1, -1, -1, false, false},
        {"sticky world-writable directory", 01777, -1, -1, -1, false, false},
        {"group-writable file", 0700, -1, 0660, -1, false, false},
        {"world-writable file", 0700, -1, 0606, -1, false, false},
        {"symbolic link", 0700, -1, -1, -1, true, false},
        {"directory of another user", 0755, 65534, -1, -1, false, false},
        {"file of another user", 0700, -1, 0600, 65534, false, false},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases with owner 65534 need chown, so they are skipped unless running as root.
        if ((c.dir_owner >= 0 || c.file_owner >= 0) && ::geteuid() != 0) continue;  // giving away needs root
        TempDir top;
        const std::string dir = top.file("reg");
        // The directory starts as 0700 and gets the mode and owner under test only after the file
        // is prepared, so preparing the file is never hampered by that mode.
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        const std::string db = dir + "/registry.db";
        const std::string elsewhere = top.file("private.db");
        // A private store elsewhere holds "from elsewhere", and the database path becomes a link
        // to it. The check at the end shows the refused store wrote nothing through the link.
        if (c.symlink) {
            auto real = zqhost::make_sqlite_registry(elsewhere);
            ASSERT_TRUE(real->set("Spoolward", "n", "from elsewhere"));
            ASSERT_EQ(::symlink(elsewhere.c_str(), db.c_str()), 0);
        }
        if (c.file_mode >= 0) {
            // Creates an empty file, so that its mode and owner can be set before the store first
            // opens it.
            std::ofstream(db).flush();
            ASSERT_EQ(::chmod(db.c_str(), static_cast<mode_t>(c.file_mode)), 0);
            if (c.file_owner >= 0) {
                ASSERT_EQ(::chown(db.c_str(), static_cast<uid_t>(c.file_owner), -1), 0);
            }
        }
        ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);
        if (c.dir_owner >= 0) {
            ASSERT_EQ(::chown(dir.c_str(), static_cast<uid_t>(c.dir_owner), -1), 0);
        }

        // Created after setup, so only log lines from the store calls below are counted.
        HostFakes fakes;  // captures the host log
        auto store = zqhost::make_sqlite_registry(db);
        std::string value = "untouched";
        // A refused store fails reading and writing alike; list then comes back empty.
        EXPECT_EQ(store->set("Spoolward", "n", "1"), c.usable);
        EXPECT_EQ(store->get("Spoolward", "n", value), c.usable);
        EXPECT_EQ(value, c.usable ? "1" : "untouched");
        EXPECT_EQ(store->list("").empty(), !c.usable);
        size_t refusals = 0;
        // rfind(prefix, 0) == 0 is a starts-with test; only error-level (-1) lines for this path
        // count.
        for (const auto& l : fakes.log.lines_with_tag("zqhost::registry"))
            if (l.level == -1 && l.message.rfind("Registry [" + db + "] refused: ", 0) == 0) ++refusals;
        EXPECT_EQ(refusals, c.usable ? 0u : 1u);  // once, not at every call
        if (c.symlink) {
            auto real = zqhost::make_sqlite_registry(elsewhere);
            ASSERT_TRUE(real->get("Spoolward", "n", value));
            EXPECT_EQ(value, "from elsewhere");
        }
        ::chmod(dir.c_str(), 0700);
    }
}

TEST(RegistryTest, UnusablePathFailsWithoutThrowingAndRecovers) {
    TempDir dir;
    { std::ofstream blocker(dir.file("blocker")); }
    const std::string db = dir.file("blocker/registry.db");  // a file stands where the directory should be
    // Construction does not fail on an unusable path; each call fails instead, and nothing throws.
    auto store = zqhost::make_sqlite_registry(db);
    std::string value;
    EXPECT_FALSE(store->set("Spoolward", "n", "1"));
    EXPECT_FALSE(store->get("Spoolward", "n", value));
    EXPECT_FALSE(store->remove("Spoolward", "n"));
    EXPECT_TRUE(store->list("").empty());

    // Once the blocking file is gone, the same store object succeeds, so an earlier failure is not
    // kept.
    std::filesystem::remove(dir.file("blocker"));
    EXPECT_TRUE(store->set("Spoolward", "n", "1"));
    EXPECT_TRUE(store->get("Spoolward", "n", value));
    EXPECT_EQ(value, "1");
}

// Two processes write thousands of distinct values into one file at the same
// time, and this process reads them while they write; nothing may be lost.
TEST(RegistryTest, ConcurrentProcessesLoseNothing) {
    TempDir dir;
    const std::string db = dir.file("registry.db");
    constexpr int kWriters = 2;
    constexpr int kValuesEach = 1000;

    // Start gate: each child blocks in read until every write end is closed, and then read returns
    // 0 at end of file. Each child closes its own copy of the write end first, or end of file
    // would never come.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c;
            if (::read(go[0], &c, 1) < 0) ::_exit(3);  // start together
            // Each child opens its own store after the fork, so no connection is shared between
            // processes.
            auto store = zqhost::make_sqlite_registry(db);
            for (int i = 0; i < kValuesEach; ++i) {
                // Names never collide across writers, and values encode both indices: writer 1,
                // item 3 stores "22".
                std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                // _exit skips atexit handlers and static destructors in the child. Exit status 1
                // marks a failed set.
                if (!store->set("Spoolward", name, std::to_string(i * 7 + w))) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // EOF releases every writer at once

    // This process reads while they write (its connection is opened after the fork).
    auto store = zqhost::make_sqlite_registry(db);
    std::string ignored;
    // Results are ignored: these reads only make reading overlap writing, and they may miss names
    // not yet written.
    for (int i = 0; i < 200; ++i) store->get("Spoolward", "w0_" + std::to_string(i), ignored);

    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a writer reported a failed set";
    }

    // 2 writers × 1000 values = 2000 rows expected.
    auto entries = store->list("Spoolward");
    ASSERT_EQ(entries.size(), static_cast<size_t>(kWriters * kValuesEach));
    std::set<std::string> names;
    for (const auto& e : entries) names.insert(e.name);
    // As many distinct names as rows means no row was duplicated.
    EXPECT_EQ(names.size(), entries.size());
    for (int w = 0; w < kWriters; ++w) {
        // Samples i = 0, 97, …, 970: eleven values per writer.
        for (int i = 0; i < kValuesEach; i += 97) {
            std::string value;
            ASSERT_TRUE(store->get("Spoolward", "w" + std::to_string(w) + "_" + std::to_string(i), value));
            EXPECT_EQ(value, std::to_string(i * 7 + w));
        }
    }
}

// ---- the zqreg tool ------------------------------------------------------

std::string zqreg_path() {
    // The tool is looked for in the directory of the running test binary, resolved through
    // /proc/self/exe.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zqreg").string();
}

// status is the tool's exit code, or -1 if popen failed or the tool did not exit normally.
struct ToolRun {
    int status;
    std::string out;
};

ToolRun run_tool(const std::string& args) {
    // args are not quoted, so a case can carry its own shell quoting such as 'vol a,vol b'. stderr
    // is discarded, so out holds stdout alone.
    std::string command = zqhost::quote_arg(zqreg_path()) + " " + args + " 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    ToolRun r{-1, ""};
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(ZqregTest, CommandsAndExitCodes) {
    if (!std::filesystem::exists(zqreg_path())) GTEST_SKIP() << "zqreg is not built next to this test";
    TempDir dir;
    // Every case uses the same database file, so the cases run in order and later ones depend on
    // earlier ones.
    const std::string db = "--db " + zqhost::quote_arg(dir.file("registry.db")) + " ";
    struct Case {
        std::string args;
        int status;
        std::string out;
    };
    // Exit codes: 0 for success, 1 when get or delete finds no such name, 2 for a usage error or a
    // refused value. list prints section, name and value separated by tabs, one row per line,
    // sorted.
    const Case cases[] = {
        {"get Spoolward nGlusterFSDebugLevel", 1, ""},
        {"set Spoolward nGlusterFSDebugLevel 2", 0, ""},
        // A blank in a list item is refused (the library would never match
        // it); a name the library does not read takes any value with --force.
        {"set Spoolward sFilterVolumes 'vol a,vol b'", 2, ""},
        {"--force set Spoolward sExtraNote 'vol a,vol b'", 0, ""},
        {"set Base dORRERYTEMPDIR /tmp", 0, ""},
        {"get Spoolward nGlusterFSDebugLevel", 0, "2\n"},
        {"get Spoolward sExtraNote", 0, "vol a,vol b\n"},
        {"list", 0,
         "Base\tdORRERYTEMPDIR\t/tmp\nSpoolward\tnGlusterFSDebugLevel\t2\nSpoolward\tsExtraNote\tvol a,vol b\n"},
        {"list Base", 0, "Base\tdORRERYTEMPDIR\t/tmp\n"},
        {"delete Base dORRERYTEMPDIR", 0, ""},
        {"delete Base dORRERYTEMPDIR", 1, ""},
        {"get Base dORRERYTEMPDIR", 1, ""},
        {"list Base", 0, ""},
        // usage errors
        {"", 2, ""},
        {"get Spoolward", 2, ""},
        {"set Spoolward n", 2, ""},
        {"delete Spoolward", 2, ""},
        {"list a b", 2, ""},
        {"frobnicate x y", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("zqreg " + c.args);
        ToolRun r = run_tool(db + c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
    // --db with no path after it is a usage error.
    EXPECT_EQ(run_tool("--db").status, 2);

    // What the tool wrote is what the library reads.
    auto store = zqhost::make_sqlite_registry(dir.file("registry.db"));
    std::string value;
    ASSERT_TRUE(store->get("Spoolward", "sExtraNote", value));
    EXPECT_EQ(value, "vol a,vol b");
}

}  // namespace
