// The libgfapi binding: finding and linking the library on a temporary tree
// standing in for the library directories, and the table functions.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <thread>

#include "gfapi/gfapi_test_support.h"
#include "glfs_gfapi_internal.h"

namespace {

using gfapi_test::GfapiTest;
using gfapi_test::Line;

const char* const kDirs[] = {"usr/lib", "usr/lib64", "usr/local/lib", "usr/local/lib64", "usr/lib/x86_64-linux-gnu"};

// One scenario for link_libgfapi: what the tree holds before the call, the value the call must
// return, and exactly which symbolic links the call must have added.
struct LinkCase {
    const char* name;
    // Each one is written with the three bytes "elf" and is never loaded by this test.
    std::vector<std::string> files;                     // regular files to create
    // Each link is made to point at a target that is never created, so the link exists as an entry
    // but resolves to nothing.
    std::map<std::string, std::string> dangling_links;  // link -> missing target
    // 0 when a usable library is found or linked; -1 when the last logged line must be the level
    // -1 "libgfapi not found." error.
    int result;
    // Must match the links that appear during the call, no more and no fewer; an empty map means
    // the call may add no link at all.
    std::map<std::string, std::string> new_links;  // link -> target file (relative to the tree)
};

// Adds the LinkCase parameter to GfapiTest, which supplies host_, ready_connection and lines.
class LinkLibgfapi : public GfapiTest, public ::testing::WithParamInterface<LinkCase> {};

// Walks the whole tree, dangling links included, because is_symlink looks at the entry itself. The
// result is sorted so that comparing it with the expected list does not depend on directory
// iteration order.
std::vector<std::string> symlinks_under(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_symlink()) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_P(LinkLibgfapi, FindsAndLinks) {
    const LinkCase& c = GetParam();
    // Level 1 makes the call log its "Found ... Linking to ..." lines, which are checked at the
    // end of the test.
    set_debug_level(1);
    // The connection is made while the fixture's own library directory is in force; only
    // afterwards is the search list pointed at the tree.
    auto fs = ready_connection();  // built on the fixture's library directory

    const std::string tree = host_.dir.path() + "/tree";
    std::vector<std::string> dirs;
    for (const char* d : kDirs) {
        std::filesystem::create_directories(tree + "/" + d);
        dirs.push_back(tree + "/" + d);
    }
    // Each ofstream is a temporary, so the file is closed at the end of the statement, before the
    // search runs.
    for (const auto& f : c.files) std::ofstream(tree + "/" + f) << "elf";
    for (const auto& [link, target] : c.dangling_links)
        ASSERT_EQ(::symlink((tree + "/" + target).c_str(), (tree + "/" + link).c_str()), 0);
    // The snapshot already holds the dangling links, so they never count as created.
    auto links_before = symlinks_under(tree);
    host_.tables.library_directories = dirs;
    host_.log.clear();

    EXPECT_EQ(fs->link_libgfapi(), c.result);

    // Created links are the links present after the call minus those present before. Both this
    // list and the expected list come out sorted: the map keys are sorted and every path shares
    // the tree prefix.
    std::vector<std::string> created;
    for (const auto& l : symlinks_under(tree))
        if (std::find(links_before.begin(), links_before.end(), l) == links_before.end()) created.push_back(l);
    std::vector<std::string> expected_created;
    std::vector<Line> expected_lines;
    for (const auto& [link, target] : c.new_links) {
        expected_created.push_back(tree + "/" + link);
        // The buffer is zeroed and readlink may fill at most PATH_MAX - 1 bytes, so the result
        // stays terminated. readlink itself does not terminate it.
        char buf[PATH_MAX] = {};
        ASSERT_GT(::readlink((tree + "/" + link).c_str(), buf, sizeof buf - 1), 0);
        EXPECT_EQ(std::string(buf), tree + "/" + target);  // the absolute path of the versioned file
    }
    EXPECT_EQ(created, expected_created);

    auto got = lines("glfs_fs::link_libgfapi");
    // When the search fails, the error must be the final line, after any level 1 lines the search
    // logged.
    if (c.result != 0) {
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), (Line{-1, "libgfapi not found."}));
    }
    // Every new link needs its own level 1 line naming both the versioned file and the link path.
    for (const auto& [link, target] : c.new_links)
        EXPECT_NE(std::find(got.begin(), got.end(),
                            Line{1, "Found " + tree + "/" + target + ". Linking to " + tree + "/" + link}),
                  got.end());
}

// The expectations fix the search order. In UnversionedAnywhereWins, an existing libgfapi.so in
// usr/local/lib means no link is made, even though usr/lib64 comes first and holds a
// libgfapi.so.0. In MajorVersionBeforeFullVersion, usr/lib holds only .so.0.0.0 and
// usr/local/lib64 holds .so.0, and the link goes to usr/local/lib64. So major-version names are
// tried in every directory before full-version names.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkLibgfapi,
    ::testing::Values(
        LinkCase{"OnlyLocalLib64FullVersion",
                 {"usr/local/lib64/libgfapi.so.0.0.0"},
                 {},
                 0,
                 {{"usr/local/lib64/libgfapi.so", "usr/local/lib64/libgfapi.so.0.0.0"}}},
        LinkCase{"UnversionedAnywhereWins", {"usr/lib64/libgfapi.so.0", "usr/local/lib/libgfapi.so"}, {}, 0, {}},
        LinkCase{"NothingFound", {}, {}, -1, {}},
        // The multiarch directory comes after the four classic ones.
        LinkCase{"MultiarchOnly",
                 {"usr/lib/x86_64-linux-gnu/libgfapi.so.0"},
                 {},
                 0,
                 {{"usr/lib/x86_64-linux-gnu/libgfapi.so", "usr/lib/x86_64-linux-gnu/libgfapi.so.0"}}},
        LinkCase{"MajorVersionBeforeFullVersion",
                 {"usr/lib/libgfapi.so.0.0.0", "usr/local/lib64/libgfapi.so.0"},
                 {},
                 0,
                 {{"usr/local/lib64/libgfapi.so", "usr/local/lib64/libgfapi.so.0"}}},
        // A dangling libgfapi.so in /usr/lib is not found, and the link next
        // to /usr/lib/libgfapi.so.0 fails, so the search goes on.
        LinkCase{"FailedLinkMovesOn",
                 {"usr/lib/libgfapi.so.0", "usr/local/lib/libgfapi.so.0"},
                 {{"usr/lib/libgfapi.so", "usr/lib/gone"}},
                 0,
                 {{"usr/local/lib/libgfapi.so", "usr/local/lib/libgfapi.so.0"}}},
        LinkCase{"EveryLinkFails", {"usr/lib/libgfapi.so.0"}, {{"usr/lib/libgfapi.so", "usr/lib/gone"}}, -1, {}}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Two threads making their first connections at once, with only a
// versioned library: each must find or make the link, and neither may be
// left not ready because the other made it first.
TEST_F(GfapiTest, TwoConnectionsMakingTheLinkAtOnceAreBothReady) {
    // Many rounds give the two threads many chances to collide on creating the link.
    constexpr int kRounds = 1000;
    const std::string dir = host_.dir.path() + "/race";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    std::ofstream(dir + "/libgfapi.so.0") << "elf";
    host_.tables.library_directories = {dir};
    const std::string link = dir + "/libgfapi.so";

    int not_ready = 0;
    int not_linked = 0;
    // The link is removed at the start of each round, so both threads find only the versioned file
    // and race to make the link.
    for (int round = 0; round < kRounds; ++round) {
        ::unlink(link.c_str());
        std::unique_ptr<glfs_fs> a, b;
        // Both threads block until each has arrived, so their connects start as close together as
        // possible.
        std::latch start(2);
        std::thread ta([&] {
            start.arrive_and_wait();
            a = connect("vola");
        });
        std::thread tb([&] {
            start.arrive_and_wait();
            b = connect("volb");
        });
        ta.join();
        tb.join();
        // The negated bools add as 0 or 1, so each connection that is not ready adds one.
        not_ready += !a->is_valid() + !b->is_valid();
        char target[PATH_MAX] = {};
        // A round counts as not linked when the link is missing or does not hold the absolute path
        // of the versioned file.
        if (::readlink(link.c_str(), target, sizeof target - 1) <= 0 || dir + "/libgfapi.so.0" != target) ++not_linked;
    }
    EXPECT_EQ(not_ready, 0) << "of " << 2 * kRounds << " connections";
    EXPECT_EQ(not_linked, 0) << "of " << kRounds << " rounds";
    // A single failed search in any of the rounds would have logged this line.
    EXPECT_FALSE(host_.log.contains(-1, "libgfapi not found."));
}

// A link left dangling when the versioned file it named went away (an
// upgrade) is one the library made: it is replaced, and connections work
// again. A dangling link someone else made stays as it is.
TEST_F(GfapiTest, DanglingLinkTheLibraryMadeIsReplaced) {
    const std::string dir = host_.dir.path() + "/repair";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    std::ofstream(dir + "/libgfapi.so.0") << "elf";
    const std::string link = dir + "/libgfapi.so";
    // The link names a versioned file in the same directory that does not exist. That is the form
    // the test treats as made by the library.
    ASSERT_EQ(::symlink((dir + "/libgfapi.so.0.0.0").c_str(), link.c_str()), 0);
    host_.tables.library_directories = {dir};

    // The first attempt must repair the link. The second must connect through the repaired link.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto fs = connect();
        EXPECT_TRUE(fs->is_valid()) << "attempt " << attempt;
    }
    char target[PATH_MAX] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), dir + "/libgfapi.so.0");
    EXPECT_FALSE(host_.log.contains(-1, "libgfapi not found."));
    // Only libgfapi.so.0 and the link should remain; a third entry would be a temporary link left
    // behind.
    size_t entries = std::distance(std::filesystem::directory_iterator(dir), {});
    EXPECT_EQ(entries, 2u);  // no temporary link left behind

    ASSERT_EQ(::unlink(link.c_str()), 0);
    // A link to a name that is not a versioned libgfapi file is not the library's, so the next
    // connect must leave it alone and fail.
    ASSERT_EQ(::symlink((dir + "/elsewhere.so").c_str(), link.c_str()), 0);
    host_.log.clear();
    auto fs = connect();
    EXPECT_FALSE(fs->is_valid());
    EXPECT_TRUE(host_.log.contains(-1, "libgfapi not found."));
    // The buffer is cleared again because readlink does not terminate and the new target may be
    // shorter.
    std::fill(std::begin(target), std::end(target), '\0');
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), dir + "/elsewhere.so");
}

// Where the loader really found the library decides whether it may run: a
// file that another user owns, or that group or others may write, would
// let them run code in this (root) process.
struct TrustCase {
    const char* name;
    mode_t mode;
    int owner;  // -1: the running user
    // Whether extract_trusted_libgfapi_fops must accept the file or refuse it with EACCES.
    bool accepted;
};

class LibraryTrust : public GfapiTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(LibraryTrust, OwnerAndModeOfTheLoadedFile) {
    const TrustCase& c = GetParam();
    // Giving the file to another uid needs root. Cases that keep the running user run without it.
    if (c.owner >= 0 && ::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    // A copy of the fake at a path of its own, so it is a library of its own
    // to the loader.
    const std::string copy = host_.dir.path() + "/libgfapi-" + c.name + ".so";
    // Each case copies the fake to a distinct path, so the loader cannot hand back a handle it
    // opened for an earlier case.
    std::filesystem::copy_file(FAKE_GFAPI_PATH, copy);
    if (c.owner >= 0) {
        // A gid of -1 leaves the group unchanged, so only the owner moves.
        ASSERT_EQ(::chown(copy.c_str(), static_cast<uid_t>(c.owner), static_cast<gid_t>(-1)), 0);
    }
    ASSERT_EQ(::chmod(copy.c_str(), c.mode), 0);
    // Through a symbolic link too: the file behind it counts, not the link.
    const std::string link = host_.dir.path() + "/link-" + c.name + ".so";
    ASSERT_EQ(::symlink(copy.c_str(), link.c_str()), 0);

    // Both paths must give the same verdict. On refusal, the path reported is the one given, the
    // link itself, even though the file behind it decides.
    for (const std::string& path : {copy, link}) {
        SCOPED_TRACE(path);
        libgfapi_fops fops;
        fops.lib_name = path;
        glfs_gfapi::LibraryRefusal refusal;
        // errno is cleared so that the EACCES checked below can only come from this call.
        errno = 0;
        int rc = glfs_gfapi::extract_trusted_libgfapi_fops(&fops, refusal);
        if (c.accepted) {
            EXPECT_EQ(rc, 0);
            EXPECT_FALSE(refusal.refused);
            EXPECT_NE(fops.glfs_init, nullptr);
            // An accepted library skips the refusal checks.
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_TRUE(refusal.refused);
        EXPECT_EQ(refusal.path, path);
        // The refusal reports the owner of the file, which is either the uid given in the case or
        // the effective uid that created the copy.
        EXPECT_EQ(refusal.owner, c.owner >= 0 ? static_cast<unsigned int>(c.owner) : ::geteuid());
        EXPECT_EQ(refusal.mode, static_cast<unsigned int>(c.mode));
        EXPECT_EQ(fops.lib_handle, nullptr);
        EXPECT_EQ(fops.glfs_init, nullptr);
        // With RTLD_NOLOAD, dlopen returns null unless the library is already loaded, so a null
        // result shows the refused file was not left mapped.
        EXPECT_EQ(dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr) << "the refused library stays loaded";
        // The exported form refuses alike.
        errno = 0;
        // extract_libgfapi_fops is run on the same record after the refusal and must fail the same
        // way.
        EXPECT_EQ(extract_libgfapi_fops(&fops), -1);
        EXPECT_EQ(errno, EACCES);
    }
}

// The cases draw the line. An owner-only writable file passes whether its mode is 0755 or 0555,
// and so does a root-owned one. A group write bit (0775) refuses, as does an others write bit
// (0757) or an owner other than the running user or root (65534).
INSTANTIATE_TEST_SUITE_P(Cases, LibraryTrust,
                         ::testing::Values(TrustCase{"OwnerWritesOnly", 0755, -1, true},
                                           TrustCase{"ReadOnly", 0555, -1, true}, TrustCase{"RootOwned", 0755, 0, true},
                                           TrustCase{"GroupWritable", 0775, -1, false},
                                           TrustCase{"WorldWritable", 0757, -1, false},
                                           TrustCase{"AnotherUsers", 0755, 65534, false}),
                         [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

// GlusterFS exports glfs_ftruncate, glfs_fsync and glfs_write_async in
// several versions. The entries are typed as the GFAPI_6.0 forms, so that
// version is bound even where a library's default is another.
TEST(LibgfapiFops, EntriesOfSeveralVersionsAreBoundInTheirGfapi60Form) {
    libgfapi_fops fops;
    fops.lib_name = FAKE_GFAPI_VERSIONED_PATH;
    ASSERT_EQ(extract_libgfapi_fops(&fops), 0);
    void* handle = fops.lib_handle;
    const std::pair<const char*, void*> versioned[] = {{"glfs_ftruncate", (void*)fops.glfs_ftruncate},
                                                       {"glfs_fsync", (void*)fops.glfs_fsync},
                                                       {"glfs_write_async", (void*)fops.glfs_write_async}};
    for (const auto& [name, entry] : versioned) {
        // dlvsym looks up the symbol by its version node, here the GFAPI_6.0 form.
        void* v60 = dlvsym(handle, name, "GFAPI_6.0");
        ASSERT_NE(v60, nullptr) << name;
        // Unless the fake's default form differs, the check below could not tell the two bindings
        // apart.
        ASSERT_NE(v60, dlsym(handle, name)) << name << ": the fake's default must be another form";
        EXPECT_EQ(entry, v60) << name;
    }
    // Names with one version are bound as before.
    EXPECT_EQ((void*)fops.glfs_init, dlsym(handle, "glfs_init"));
    EXPECT_EQ((void*)fops.glfs_read, dlsym(handle, "glfs_read"));

    // A call through the entry reaches the GFAPI_6.0 form with its stat
    // pointers, not the later default.
    auto calls = reinterpret_cast<size_t (*)(char*, size_t)>(dlsym(handle, "fake_gfapi_calls"));
    ASSERT_NE(calls, nullptr);
    // The fsync call passes null stat pointers, which the fake records as "null null".
    ASSERT_EQ(fops.glfs_fsync(nullptr, nullptr, nullptr), 0);
    char record[256] = {};
    calls(record, sizeof record);
    EXPECT_STREQ(record, "glfs_fsync null null\n");
}

TEST(LibgfapiFops, InitClearsEntriesButKeepsTheHandle) {
    errno = 0;
    // A null record is refused with -1 and EFAULT.
    EXPECT_EQ(init_libgfapi_fops(nullptr), -1);
    EXPECT_EQ(errno, EFAULT);

    libgfapi_fops fops;
    fops.lib_name = FAKE_GFAPI_PATH;
    ASSERT_EQ(extract_libgfapi_fops(&fops), 0);
    void* handle = fops.lib_handle;
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(fops.glfs_init, nullptr);
    // Reset empties lib_name and nulls the entries but leaves lib_handle as it was.
    EXPECT_EQ(init_libgfapi_fops(&fops), 0);
    EXPECT_EQ(fops.lib_handle, handle);
    EXPECT_EQ(fops.lib_name, "");
    EXPECT_EQ(fops.glfs_init, nullptr);
    EXPECT_EQ(fops.glfs_unlink, nullptr);
    EXPECT_EQ(fops.glfs_from_glfd, nullptr);
}

// Every function entry of the record, in table order.
std::vector<void*> entries(const libgfapi_fops& f) {
    return {(void*)f.glfs_from_glfd,
            (void*)f.glfs_init,
            (void*)f.glfs_set_logging,
            (void*)f.glfs_get_volfile,
            (void*)f.glfs_new,
            (void*)f.glfs_get_volumeid,
            (void*)f.glfs_set_volfile_server,
            (void*)f.glfs_close,
            (void*)f.glfs_read,
            (void*)f.glfs_write,
            (void*)f.glfs_write_async,
            (void*)f.glfs_fstat,
            (void*)f.glfs_zerofill,
            (void*)f.glfs_ftruncate,
            (void*)f.glfs_lseek,
            (void*)f.glfs_fsync,
            (void*)f.glfs_posix_lock,
            (void*)f.glfs_open,
            (void*)f.glfs_link,
            (void*)f.glfs_lstat,
            (void*)f.glfs_creat,
            (void*)f.glfs_mknod,
            (void*)f.glfs_fini,
            (void*)f.glfs_rmdir,
            (void*)f.glfs_stat,
            (void*)f.glfs_mkdir,
            (void*)f.glfs_rename,
            (void*)f.glfs_access,
            (void*)f.glfs_chmod,
            (void*)f.glfs_unlink};
}

// Names in the same order as entries(), so kSymbols[i] names entry i.
const char* const kSymbols[] = {"glfs_from_glfd",
                                "glfs_init",
                                "glfs_set_logging",
                                "glfs_get_volfile",
                                "glfs_new",
                                "glfs_get_volumeid",
                                "glfs_set_volfile_server",
                                "glfs_close",
                                "glfs_read",
                                "glfs_write",
                                "glfs_write_async",
                                "glfs_fstat",
                                "glfs_zerofill",
                                "glfs_ftruncate",
                                "glfs_lseek",
                                "glfs_fsync",
                                "glfs_posix_lock",
                                "glfs_open",
                                "glfs_link",
                                "glfs_lstat",
                                "glfs_creat",
                                "glfs_mknod",
                                "glfs_fini",
                                "glfs_rmdir",
                                "glfs_stat",
                                "glfs_mkdir",
                                "glfs_rename",
                                "glfs_access",
                                "glfs_chmod",
                                "glfs_unlink"};

TEST(LibgfapiFops, ExtractFillsEveryEntryFromTheLibrary) {
    libgfapi_fops fops;
    fops.lib_name = FAKE_GFAPI_PATH;
    ASSERT_EQ(extract_libgfapi_fops(&fops), 0);
    auto got = entries(fops);
    ASSERT_EQ(got.size(), 30u);
    // Every entry must be exactly the address dlsym finds for its name in the handle that extract
    // opened.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], dlsym(fops.lib_handle, kSymbols[i])) << kSymbols[i];
}

TEST(LibgfapiFops, MissingSymbolLeavesItsEntryNull) {
    libgfapi_fops fops;
    // This fake lacks glfs_zerofill. Extraction still succeeds but leaves ENOSYS in errno.
    fops.lib_name = FAKE_GFAPI_NOZEROFILL_PATH;
    errno = 0;
    ASSERT_EQ(extract_libgfapi_fops(&fops), 0);
    EXPECT_EQ(errno, ENOSYS);
    auto got = entries(fops);
    for (size_t i = 0; i < got.size(); ++i) {
        // Only the zerofill entry may be null; all 29 others must be bound.
        if (std::string(kSymbols[i]) == "glfs_zerofill")
            EXPECT_EQ(got[i], nullptr);
        else
            EXPECT_NE(got[i], nullptr) << kSymbols[i];
    }
}

TEST(LibgfapiFops, LibraryThatDoesNotOpenLeavesTheRecordUnchanged) {
    libgfapi_fops fops;
    fops.lib_name = "/nonexistent/libgfapi.so";
    errno = 0;
    // A library that fails to open gives -1 with ELIBSCN. The record keeps its name and gets no
    // handle.
    EXPECT_EQ(extract_libgfapi_fops(&fops), -1);
    EXPECT_EQ(errno, ELIBSCN);
    EXPECT_EQ(fops.lib_handle, nullptr);
    EXPECT_EQ(fops.lib_name, "/nonexistent/libgfapi.so");
}

TEST(LibgfapiFops, ExtractSymbol) {
    void* handle = dlopen(FAKE_GFAPI_PATH, RTLD_LAZY);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(extract_symbol(handle, "glfs_init"), dlsym(handle, "glfs_init"));
    errno = 0;
    // An unknown name gives null and sets errno to ENOSYS.
    EXPECT_EQ(extract_symbol(handle, "glfs_no_such_function"), nullptr);
    EXPECT_EQ(errno, ENOSYS);
}

TEST_F(GfapiTest, LogWritesTheTableInItsOwnOrder) {
    libgfapi_fops fops;
    fops.lib_name = "libgfapi.so";
    // Neither the handle nor the entries are ever called; the test expects them only as text in
    // the log.
    fops.lib_handle = reinterpret_cast<void*>(0x10);
    // Entry i (table order) holds 0x1000 + i.
    unsigned long value = 0x1000;
    // Each call casts the running value to the entry's own pointer type and then increments it.
    // glfs_from_glfd gets 0x1000, glfs_init 0x1001, and glfs_posix_lock, the seventeenth entry,
    // 0x1010.
    auto set = [&](auto& entry) { entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(value++); };
    set(fops.glfs_from_glfd), set(fops.glfs_init), set(fops.glfs_set_logging), set(fops.glfs_get_volfile);
    set(fops.glfs_new), set(fops.glfs_get_volumeid), set(fops.glfs_set_volfile_server), set(fops.glfs_close);
    set(fops.glfs_read), set(fops.glfs_write), set(fops.glfs_write_async), set(fops.glfs_fstat);
    set(fops.glfs_zerofill), set(fops.glfs_ftruncate), set(fops.glfs_lseek), set(fops.glfs_fsync);
    set(fops.glfs_posix_lock), set(fops.glfs_open), set(fops.glfs_link), set(fops.glfs_lstat);
    set(fops.glfs_creat), set(fops.glfs_mknod), set(fops.glfs_fini), set(fops.glfs_rmdir), set(fops.glfs_stat);
    set(fops.glfs_mkdir), set(fops.glfs_rename), set(fops.glfs_access), set(fops.glfs_chmod), set(fops.glfs_unlink);

    glfs_debug log;
    log_libgfapi_fops(&fops, &log, "test::tag");
    std::vector<std::string> got;
    for (const auto& l : host_.log.lines_with_tag("test::tag")) {
        EXPECT_EQ(l.level, 0);
        got.push_back(l.message);
    }
    // The log skips glfs_from_glfd (0x1000) and puts posix_lock (0x1010) last, after unlink. It
    // labels glfs_new as "get_new", and "init" is followed by two spaces. Every line is at level
    // 0.
    EXPECT_EQ(got, (std::vector<std::string>{"Library [libgfapi.so] handle [0x10]",
                                             "init  @ [0x1001]",
                                             "set_logging @ [0x1002]",
                                             "get_volfile @ [0x1003]",
                                             "get_new @ [0x1004]",
                                             "get_volumeid @ [0x1005]",
                                             "set_volfile_server @ [0x1006]",
                                             "close @ [0x1007]",
                                             "read @ [0x1008]",
                                             "write @ [0x1009]",
                                             "write_async @ [0x100a]",
                                             "fstat @ [0x100b]",
                                             "zerofill @ [0x100c]",
                                             "ftruncate @ [0x100d]",
                                             "lseek @ [0x100e]",
                                             "fsync @ [0x100f]",
                                             "open @ [0x1011]",
                                             "link @ [0x1012]",
                                             "lstat @ [0x1013]",
                                             "creat @ [0x1014]",
                                             "mknod @ [0x1015]",
                                             "fini @ [0x1016]",
                                             "rmdir @ [0x1017]",
                                             "stat @ [0x1018]",
                                             "mkdir @ [0x1019]",
                                             "rename @ [0x101a]",
                                             "access @ [0x101b]",
                                             "chmod @ [0x101c]",
                                             "unlink @ [0x101d]",
                                             "posix_lock @ [0x1010]"}));
}

// Once filled, the table is not re-resolved: a connection made while
// sLibGfApi names a library without glfs_zerofill still uses the first one,
// and a zero-fill through a null entry reports the missing method.
TEST_F(GfapiTest, TableIsFilledOnceAndAMissingEntryFailsOnlyWhenUsed) {
    // The first ready connection fills the process-wide lgf_fops from the fixture's library.
    auto first = ready_connection();
    lgf_zerofill_t filled = lgf_fops.glfs_zerofill;
    ASSERT_NE(filled, nullptr);
    // sLibGfApi now names the library without glfs_zerofill. The table, already filled, must keep
    // both the first library's entries and its name.
    sLibGfApi = FAKE_GFAPI_NOZEROFILL_PATH;
    auto second = connect();
    EXPECT_TRUE(second->is_valid());
    EXPECT_EQ(lgf_fops.glfs_zerofill, filled);
    EXPECT_EQ(lgf_fops.lib_name, FAKE_GFAPI_PATH);

    // With the zerofill entry overridden for the rest of the test, zerofill must raise the
    // symbol-not-found error naming the file and the method, while write, whose entry is
    // untouched, still writes 3 bytes.
    gfapi_test::EntryOverride<lgf_zerofill_t> missing(lgf_fops.glfs_zerofill);
    std::unique_ptr<glfs_file> f(second->allocf());
    ASSERT_EQ(f->open("/z", O_CREAT | O_RDWR, 0644), 0);
    EXPECT_ZQ_THROW(f->zerofill(0, 10), "glfs_file symbol not found: /z zerofill");
    EXPECT_EQ(f->write(const_cast<char*>("abc"), 3), 3);  // the rest still works
}

}  // namespace
