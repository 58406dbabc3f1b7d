// Unpacking one directory of a tar archive (a node's saved daemon state)
// from a descriptor into a staging directory.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <iostream>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tar_writer.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zqpx_utils.h"

namespace {

namespace fs = std::filesystem;
using tar_writer::Entry;

// The archive directory that is unpacked; its entries land in the destination with this prefix
// removed, so var/lib/glusterd/first becomes first.
const char* const kPrefix = "var/lib/glusterd";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lists everything below dir as sorted relative paths; symlinked directories are listed but not
// entered, so vols/vv appears without vols/vv/info.
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

class UnpackSubtree : public ::testing::Test {
protected:
    // Each test gets an empty destination and an outside directory holding only target, which the
    // tests check is never touched or added to.
    void SetUp() override {
        dest_ = tmp_.file("staged");
        outside_ = tmp_.file("outside");
        fs::create_directories(dest_);
        fs::create_directories(outside_);
        std::ofstream(fs::path(outside_) / "target") << "keep";
        archive_ = tmp_.file("glusterd.tar");
    }

    // Unpacks archive_ through a descriptor opened here; the reason lands in why_.
    int unpack() {
        // The archive is opened afresh on each call, so a loop that rewrites archive_ unpacks the
        // new contents from the start.
        const int fd = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_GE(fd, 0);
        // Returns 0 when everything was unpacked and -1 on refusal, with the reason in why_.
        const int rc = zqpx_utils::unpack_subtree(fd, kPrefix, dest_, why_);
        ::close(fd);
        return rc;
    }

    zqhost::testing::TempDir tmp_;
    std::string dest_, outside_, archive_, why_;
};

TEST_F(UnpackSubtree, PlacesTheDirectorysEntriesInTheDestination) {
    // Valid entries include a "./" name, a symlink through another symlink to an entry written
    // later, and a hard link naming its target by archive path; via resolves vols/vv to vols/v,
    // goes up twice to the directory, then reaches hooks/S29setuid, so it stays inside.
    tar_writer::write(archive_,
                      {{Entry::dir, "var/", "", 0700},
                       {Entry::dir, "var/lib/glusterd/", "", 0700},
                       {Entry::file, "var/lib/glusterd/glusterd.info", "UUID=1\n", 0600},
                       {Entry::file, "./var/lib/glusterd/vols/v/info", "volume-id=x\n", 0640},
                       {Entry::symlink, "var/lib/glusterd/rel", "vols/v/info"},
                       {Entry::symlink, "var/lib/glusterd/vols/up", "../glusterd.info"},
                       // Through another symlink, to an entry that comes later.
                       {Entry::symlink, "var/lib/glusterd/vols/vv", "v"},
                       {Entry::symlink, "var/lib/glusterd/via", "vols/vv/../../hooks/S29setuid"},
                       {Entry::hardlink, "var/lib/glusterd/hard", "var/lib/glusterd/glusterd.info"},
                       {Entry::file, "var/lib/glusterd/hooks/S29setuid", "#!/bin/sh\n", 06755}},
                      true);
    // The destination is set to 0755 first, so the later check shows that the 0700 entries for
    // var/ and for the directory itself changed nothing.
    fs::permissions(dest_, fs::perms(0755));
    ASSERT_EQ(unpack(), 0) << why_;

    const fs::path d(dest_);
    // The prefix is stripped, and the parents' entries add nothing of their own.
    EXPECT_EQ(tree(d), (std::vector<std::string>{"glusterd.info", "hard", "hooks", "hooks/S29setuid", "rel", "via",
                                                 "vols", "vols/up", "vols/v", "vols/v/info", "vols/vv"}));
    EXPECT_EQ(read_file(d / "glusterd.info"), "UUID=1\n");
    EXPECT_EQ(fs::status(d / "glusterd.info").permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(d / "vols/v/info").permissions(), fs::perms(0640));
    // Symlink targets are kept as written, not rewritten.
    EXPECT_EQ(fs::read_symlink(d / "rel"), "vols/v/info");
    EXPECT_EQ(fs::read_symlink(d / "via"), "vols/vv/../../hooks/S29setuid");
    // The hard link becomes a second name of the unpacked file, not a copy.
    EXPECT_TRUE(fs::equivalent(d / "hard", d / "glusterd.info"));
    // Setuid and setgid are dropped, the rest of the mode stays.
    EXPECT_EQ(fs::status(d / "hooks/S29setuid").permissions(), fs::perms(0755));
    // The entries for the directory and its parents leave the destination alone.
    EXPECT_EQ(fs::status(d).permissions(), fs::perms(0755));
    EXPECT_EQ(tree(outside_), std::vector<std::string>{"target"});
}

TEST_F(UnpackSubtree, HostileArchivesAreRefusedWholeWithNothingWritten) {
    // Each begins with a harmless entry: the refusal must come before it is
    // written.
    const Entry first{Entry::file, "var/lib/glusterd/first", "1"};
    // Each case pairs an archive with a substring the reason must hold. In the chained case each
    // link stays inside on its text: a's target b/../../../../tmp, read within d1/d2/d3, cancels b
    // against one .. and climbs three more to the directory. Followed, b is ../.. from d1/d2/d3,
    // namely d1, and four steps up from d1 pass the directory's top and end outside it.
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        const char* reason;
    } cases[] = {
        {"entry outside the directory", {first, {Entry::file, "etc/cron.d/x", "* * * * * root sh\n"}}, "outside"},
        {"absolute name", {first, {Entry::file, "/var/lib/glusterd/x", "x"}}, "absolute"},
        {"dot-dot", {first, {Entry::file, "var/lib/glusterd/../../../etc/x", "x"}}, "\"..\""},
        {"symlink leaving", {first, {Entry::symlink, "var/lib/glusterd/glusterd.info", "/tmp/x"}}, "symlink"},
        {"relative symlink leaving", {first, {Entry::symlink, "var/lib/glusterd/vols", "../../../etc"}}, "symlink"},
        {"symlink to the directory's parent", {first, {Entry::symlink, "var/lib/glusterd/p", ".."}}, "symlink"},
        {"entry below an archived symlink",
         {first, {Entry::symlink, "var/lib/glusterd/d", "vols"}, {Entry::file, "var/lib/glusterd/d/x", "x"}},
         "below an archived symlink"},
        {"character device", {first, {Entry::chardev, "var/lib/glusterd/null", ""}}, "neither"},
        {"FIFO", {first, {Entry::fifo, "var/lib/glusterd/fifo", ""}}, "neither"},
        {"hard link to /etc/shadow", {first, {Entry::hardlink, "var/lib/glusterd/h", "/etc/shadow"}}, "hard link"},
        {"hard link outside", {first, {Entry::hardlink, "var/lib/glusterd/h", "etc/shadow"}}, "hard link"},
        {"the directory as a file", {{Entry::file, "var/lib/glusterd", "x"}, first}, "not a directory"},
        {"a parent as a symlink", {{Entry::symlink, "var/lib", "/etc"}, first}, "not a directory"},
        {"nothing below the directory", {{Entry::dir, "var/", ""}, {Entry::file, "other", "x"}}, "outside"},
        {"only the directory itself", {{Entry::dir, "var/lib/glusterd", ""}}, "nothing below"},
        // Each symlink stays inside on its own text; followed one through
        // the other, hooks leads to /tmp.
        {"chained symlinks",
         {first,
          {Entry::dir, "var/lib/glusterd/d1/d2/d3/", ""},
          {Entry::symlink, "var/lib/glusterd/d1/d2/d3/b", "../.."},
          {Entry::symlink, "var/lib/glusterd/d1/d2/d3/a", "b/../../../../tmp"},
          {Entry::symlink, "var/lib/glusterd/hooks", "d1/d2/d3/a"}},
         "symlink leaving the directory [var/lib/glusterd/d1/d2/d3/a]"},
        {"absolute symlink, even into the directory",
         {first, {Entry::symlink, "var/lib/glusterd/vols", "/var/lib/glusterd/first"}},
         "symlink leaving"},
        {"info as a symlink to /dev/zero",
         {first, {Entry::symlink, "var/lib/glusterd/vols/v/info", "/dev/zero"}},
         "symlink leaving"},
        {"info as a FIFO", {first, {Entry::fifo, "var/lib/glusterd/vols/v/info", ""}}, "neither"},
        {"symlink loop",
         {first, {Entry::symlink, "var/lib/glusterd/a", "b"}, {Entry::symlink, "var/lib/glusterd/b", "a"}},
         "symlink loop"},
        {"symlink to itself", {first, {Entry::symlink, "var/lib/glusterd/a", "a"}}, "symlink loop"},
        {"symlink to a directory holding it",
         {first, {Entry::symlink, "var/lib/glusterd/d/e/up", ".."}},
         "symlink loop [var/lib/glusterd/d/e/up]"},
        {"symlink to the directory itself", {first, {Entry::symlink, "var/lib/glusterd/d/up", ".."}}, "leaving"},
        {"symlink to nothing", {first, {Entry::symlink, "var/lib/glusterd/a", "vols/v/info"}}, "to nothing"},
        {"symlink below a file", {first, {Entry::symlink, "var/lib/glusterd/a", "first/x"}}, "to nothing"},
        {"hard link to a symlink, which then climbs from elsewhere",
         {first,
          {Entry::symlink, "var/lib/glusterd/d1/d2/up", "../../first"},
          {Entry::hardlink, "var/lib/glusterd/h", "var/lib/glusterd/d1/d2/up"}},
         "hard link to something not a file"},
        {"a directory made a symlink after entries below it",
         {first, {Entry::file, "var/lib/glusterd/d/x", "x"}, {Entry::symlink, "var/lib/glusterd/d", "first"}},
         "below an archived symlink"},
    };
    // Every case must fail, give its reason, and leave both directories as they were, so the
    // checks cover the whole archive before its first entry is written.
    for (const auto& c : cases) {
        tar_writer::write(archive_, c.entries);
        EXPECT_EQ(unpack(), -1) << c.what;
        EXPECT_NE(why_.find(c.reason), std::string::npos) << c.what << ": " << why_;
        EXPECT_TRUE(tree(dest_).empty()) << c.what;
        EXPECT_EQ(tree(outside_), std::vector<std::string>{"target"}) << c.what;
        // The destination is recreated so a leftover from one case cannot affect the next.
        fs::remove_all(dest_);
        fs::create_directories(dest_);
    }
}

// What the unpacking wrote is resolved once more by the kernel: a symlink
// the destination already held is found as one the archive brought would
// be. Run as is (openat2) and with openat2 answering ENOSYS, as on kernels
// before 5.6 (the walk component by component).
void expect_symlinks_in_the_destination_refused(const std::string& archive, const std::string& dest) {
    // Each case plants symlinks in the destination before unpacking an archive whose one plain
    // file is unremarkable, so the refusal can only come from resolving what was already on disk.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // path below dest -> target
        const char* reason;
    } cases[] = {
        {"absolute", {{"pre", "/etc"}}, "symlink leaving the directory [pre]"},
        {"chained",
         {{"d1/d2/d3/b", "../.."}, {"d1/d2/d3/a", "b/../../../../tmp"}, {"hooks", "d1/d2/d3/a"}},
         "symlink leaving the directory"},
        {"loop", {{"a", "b"}, {"b", "a"}}, "symlink loop"},
        {"to a directory holding it", {{"d/e/up", ".."}}, "symlink loop [d/e/up]"},
        {"to the destination itself", {{"d/up", ".."}}, "symlink leaving the directory [d/up]"},
        {"to nothing", {{"a", "no/such"}}, "symlink to nothing in the directory [a]"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dest);
        for (const auto& [path, target] : c.links) {
            // Parent directories are made first, since create_symlink makes only the link itself.
            fs::create_directories((fs::path(dest) / path).parent_path());
            fs::create_symlink(target, fs::path(dest) / path);
        }
        std::string why;
        const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(zqpx_utils::unpack_subtree(fd, kPrefix, dest, why), -1) << c.what;
        ::close(fd);
        // The reason names the link by its path below the destination, as in [pre].
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
    // And a tree whose symlinks all stay inside passes.
    fs::remove_all(dest);
    // The passing tree: id leads to d/e/id, whose ../../glusterd.info climbs from d/e back to the
    // destination and names the file the archive writes.
    fs::create_directories(fs::path(dest) / "d/e");
    fs::create_symlink("../../glusterd.info", fs::path(dest) / "d/e/id");
    fs::create_symlink("d/e/id", fs::path(dest) / "id");
    std::string why;
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zqpx_utils::unpack_subtree(fd, kPrefix, dest, why), 0) << why;
    ::close(fd);
}

// Makes openat2 fail with ENOSYS in this process from now on.
bool without_openat2() {
    // Classic BPF: load the system call number, and if it is openat2 fall through to return ENOSYS
    // as the error; otherwise the jump skips one instruction to allow the call.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // No-new-privs must be set to install a filter without privileges, and a filter cannot be
    // removed, which is why only a forked child calls this.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return false;
    struct open_how how {};
    how.flags = O_PATH;
    // A probe call with O_PATH on "/" confirms that the filter is in effect; any other outcome
    // reports false.
    return ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how) < 0 && errno == ENOSYS;
}

TEST_F(UnpackSubtree, SymlinksAlreadyInTheDestinationAreResolvedByTheKernel) {
    tar_writer::write(archive_, {{Entry::file, "var/lib/glusterd/glusterd.info", "UUID=1\n"}});
    expect_symlinks_in_the_destination_refused(archive_, dest_);
}

TEST_F(UnpackSubtree, SymlinksAlreadyInTheDestinationAreResolvedWithoutOpenat2) {
    tar_writer::write(archive_, {{Entry::file, "var/lib/glusterd/glusterd.info", "UUID=1\n"}});
    // Flushing before fork keeps output buffered so far from being written by both processes.
    std::cout.flush();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 77 is the exit code that the parent turns into a skip when the filter cannot be set up.
        if (!without_openat2()) ::_exit(77);
        expect_symlinks_in_the_destination_refused(archive_, dest_);
        // _exit skips the stdio flush, so the child flushes by hand; the child's own record of
        // failures then picks the exit code.
        std::cout.flush();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // waitpid is retried while a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp filter here";
    // The child already printed its failures; the parent sees only the exit code.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in the child failed (see above)";
}

TEST_F(UnpackSubtree, DamagedArchivesAreRefusedWithNothingWritten) {
    // A 200 KiB second file means halving the archive cuts inside its data after the first entry
    // is complete; even that first entry must not be written.
    std::string data(200 * 1024, 'd');
    tar_writer::write(archive_,
                      {{Entry::file, "var/lib/glusterd/first", "1"}, {Entry::file, "var/lib/glusterd/big", data}});
    const auto whole = fs::file_size(archive_);
    fs::resize_file(archive_, whole / 2);
    EXPECT_EQ(unpack(), -1);
    EXPECT_NE(why_.find("truncated"), std::string::npos) << why_;
    EXPECT_TRUE(tree(dest_).empty());

    // Text that is no tar archive, and then an empty file, must also be refused with nothing
    // written.
    std::ofstream(archive_, std::ios::trunc) << "this is not an archive";
    EXPECT_EQ(unpack(), -1);
    EXPECT_TRUE(tree(dest_).empty());

    std::ofstream(archive_, std::ios::trunc);
    EXPECT_EQ(unpack(), -1);
    EXPECT_TRUE(tree(dest_).empty());
}

// What is unpacked is what the descriptor holds: a file put in the
// archive's place after it was opened changes nothing.
TEST_F(UnpackSubtree, ReadsTheOpenedFileNotTheName) {
    tar_writer::write(archive_, {{Entry::file, "var/lib/glusterd/glusterd.info", "checked\n"}});
    const int fd = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string swapped = tmp_.file("swapped.tar");
    tar_writer::write(swapped, {{Entry::file, "etc/cron.d/x", "evil\n"}});
    // rename replaces the name at once, while fd still refers to the file opened before, which
    // keeps the checked contents.
    fs::rename(swapped, archive_);
    EXPECT_EQ(zqpx_utils::unpack_subtree(fd, kPrefix, dest_, why_), 0) << why_;
    ::close(fd);
    EXPECT_EQ(read_file(fs::path(dest_) / "glusterd.info"), "checked\n");
    // Only the opened archive's one entry appears, none from the swapped one.
    EXPECT_EQ(tree(dest_), std::vector<std::string>{"glusterd.info"});
}

TEST_F(UnpackSubtree, BadArgumentsFail) {
    tar_writer::write(archive_, {{Entry::file, "var/lib/glusterd/a", "a"}});
    const int fd = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A negative descriptor, an empty prefix, a destination that does not exist and a relative
    // destination are each refused.
    EXPECT_EQ(zqpx_utils::unpack_subtree(-1, kPrefix, dest_, why_), -1);
    EXPECT_EQ(zqpx_utils::unpack_subtree(fd, "", dest_, why_), -1);
    EXPECT_EQ(zqpx_utils::unpack_subtree(fd, kPrefix, tmp_.file("no-such-dir"), why_), -1);
    EXPECT_EQ(zqpx_utils::unpack_subtree(fd, kPrefix, "relative", why_), -1);
    ::close(fd);
    // None of the refused calls wrote anything.
    EXPECT_TRUE(tree(dest_).empty());
}

}  // namespace
