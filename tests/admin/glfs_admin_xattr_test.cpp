// glfs_admin extended attributes: the getfattr/setfattr command lines and
// what the operations make of their results, then the same operations with
// the real attr tools on user attributes of a file in a temporary directory.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <fstream>

#include "glfs_admin.h"
#include "support/admin_test_support.h"
#include "support/zq_expect.h"
#include "zqhost/backend.h"

namespace {

using admin_test::logged;
using admin_test::PoolFakes;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;

// The two attribute names remove_extended_attributes works on; the tests below expect it to read
// the volume-id first and the gfid second.
const char* const kVolumeId = "trusted.glusterfs.volume-id";
const char* const kGfid = "trusted.gfid";
const char* const kBrick = "/ws/disk1/b1";
// Log and exception tags of the add and remove operations, matched exactly by logged() and the
// exception checks.
const char* const kAddTag = "glfs_admin::add_single_extended_attribute";
const char* const kRemoveTag = "glfs_admin::remove_single_extended_attribute";

// The pipeline that reads one attribute, as the operations are expected to build it. getfattr's
// errors are dropped, and the "# file: " header is skipped so a path holding the name is not taken
// for the value. grep -F matches "name=" as fixed text, and cut keeps all after the first "=".
// Name and path are joined unquoted, so only operands that need no quoting may be passed here.
std::string read_command(const std::string& name, const std::string& path) {
    return "getfattr -n " + name + " " + path + " 2>/dev/null | grep -v '^# file: ' | grep -F -e " + name +
           "= | cut -d '=' -f 2-";
}

// ---- command lines ------------------------------------------------------------------

TEST(XattrCommands, LinesForEveryKindOfOperand) {
    // One operand set with the exact get, set and remove lines it must produce; quoting differs
    // per case, so the lines are written out instead of built with read_command.
    struct Case {
        const char* name;
        std::string attribute;
        std::string value;
        std::string path;
        std::string get;
        std::string set;
        std::string remove;
    };
    // Blanks and shell characters are wrapped in single quotes, and a path starting with "-" gets
    // "--" before it. A name or value starting with "-" stays bare, since it follows -n or -v.
    const std::vector<Case> cases = {
        {"plain", kGfid, "0x00112233", kBrick,
         "getfattr -n trusted.gfid /ws/disk1/b1 2>/dev/null | grep -v '^# file: ' | grep -F -e trusted.gfid= | cut -d "
         "'=' -f 2-",
         "setfattr -n trusted.gfid -v 0x00112233 /ws/disk1/b1", "setfattr -x trusted.gfid /ws/disk1/b1"},
        {"blanks", kGfid, "a value", "/ws/disk 1/b",
         "getfattr -n trusted.gfid '/ws/disk 1/b' 2>/dev/null | grep -v '^# file: ' | grep -F -e trusted.gfid= | cut "
         "-d '=' -f 2-",
         "setfattr -n trusted.gfid -v 'a value' '/ws/disk 1/b'", "setfattr -x trusted.gfid '/ws/disk 1/b'"},
        {"path that reads like options", kGfid, "-x", "-R",
         "getfattr -n trusted.gfid -- -R 2>/dev/null | grep -v '^# file: ' | grep -F -e trusted.gfid= | cut -d '=' -f "
         "2-",
         "setfattr -n trusted.gfid -v -x -- -R", "setfattr -x trusted.gfid -- -R"},
        {"name that reads like an option", "-v", "1", kBrick,
         "getfattr -n -v /ws/disk1/b1 2>/dev/null | grep -v '^# file: ' | grep -F -e -v= | cut -d '=' -f 2-",
         "setfattr -n -v -v 1 /ws/disk1/b1", "setfattr -x -v /ws/disk1/b1"},
        {"shell text", "user.$(reboot)", "`id`", "/b;ls",
         "getfattr -n 'user.$(reboot)' '/b;ls' 2>/dev/null | grep -v '^# file: ' | grep -F -e 'user.$(reboot)=' | cut "
         "-d '=' -f 2-",
         "setfattr -n 'user.$(reboot)' -v '`id`' '/b;ls'", "setfattr -x 'user.$(reboot)' '/b;ls'"},
    };
    for (const auto& c : cases) {
        PoolFakes fakes;
        // The read is answered twice: empty first, so add finds the attribute absent and sets it,
        // then "set", so remove finds it present and removes it.
        fakes.runner.on_exact(c.get, {ScriptedResponse{}, ScriptedResponse{0, "\"set\"\n", ""}});
        fakes.runner.on_exact(c.set, ScriptedResponse{});
        fakes.runner.on_exact(c.remove, ScriptedResponse{});
        glfs_admin admin;
        EXPECT_EQ(admin.add_single_extended_attribute(c.attribute, c.value, c.path), 0) << c.name;
        EXPECT_EQ(admin.remove_single_extended_attribute(c.attribute, c.path), 0) << c.name;
        // Each operation reads before it writes, giving four lines in this order.
        EXPECT_EQ(fakes.runner.commands(), (Strings{c.get, c.set, c.get, c.remove})) << c.name;
    }
}

// ---- reading ------------------------------------------------------------------------

TEST(GetExtendedAttribute, ReturnsTheOutputAsCut) {
    PoolFakes fakes;
    // The value comes back exactly as the pipeline printed it, trailing newline included.
    fakes.runner.on_exact(read_command(kGfid, kBrick), ScriptedResponse{0, "0x00000000000000000000000000000001\n", ""});
    glfs_admin admin;
    EXPECT_EQ(admin.get_extended_attribute(kGfid, kBrick), "0x00000000000000000000000000000001\n");
    const char* const tag = "glfs_admin::get_extended_attribute";
    // Level-2 lines are written because PoolFakes sets the debug level to 2.
    EXPECT_TRUE(logged(fakes, tag, 2,
                       "Extended attribute [trusted.gfid] will be extracted from file system object [/ws/disk1/b1] "
                       "using command [" +
                           read_command(kGfid, kBrick) + "]"));
    EXPECT_TRUE(logged(fakes, tag, 2,
                       "Successfully extracted extended file system attribute [trusted.gfid] from [/ws/disk1/b1] with "
                       "a value of [0x00000000000000000000000000000001\n]"));
}

TEST(GetExtendedAttribute, FailureReadsAsEmpty) {
    PoolFakes fakes;
    // A non-zero exit does not throw: the read gives an empty string, and the tool's stderr goes
    // into a level-0 log line.
    fakes.runner.on_exact(read_command(kGfid, kBrick), ScriptedResponse{2, "", "cut: broken pipe\n"});
    glfs_admin admin;
    EXPECT_EQ(admin.get_extended_attribute(kGfid, kBrick), "");
    EXPECT_TRUE(logged(fakes, "glfs_admin::get_extended_attribute", 0,
                       "Failed to extract extended file system attribute [trusted.gfid] from [/ws/disk1/b1] error "
                       "[cut: broken pipe\n]"));
}

TEST(Xattr, PieceWithANulByteIsTheOperationsFailure) {
    PoolFakes fakes;
    glfs_admin admin;
    // 17 bytes are the 12 of /ws/disk1/b1, a NUL and the 4 of /etc; passing the length keeps the
    // NUL and what follows it.
    const std::string path("/ws/disk1/b1\0/etc", 17);
    // A refused piece makes the read empty, the add throw and the remove find nothing; in all
    // three, no command reaches the runner.
    EXPECT_EQ(admin.get_extended_attribute(kGfid, path), "");
    try {
        admin.add_single_extended_attribute(kGfid, "0x01", path);
        ADD_FAILURE() << "no exception";
    } catch (const ZqException& e) {
        EXPECT_EQ(e.getTag(), kAddTag);
        // Only the start of the message is checked; the rest shows the refused piece.
        EXPECT_TRUE(e.getMessage().starts_with("Refusing command piece [")) << e.getMessage();
    }
    EXPECT_EQ(admin.remove_single_extended_attribute(kGfid, path), 0);  // reads as absent: nothing to remove
    EXPECT_TRUE(fakes.runner.commands().empty());
}

// ---- setting and removing -------------------------------------------------------------

TEST(AddExtendedAttribute, ValueAlreadySetStaysAndNothingRuns) {
    PoolFakes fakes;
    // Any non-empty read counts as set, even a different value from the one being added.
    fakes.runner.on_exact(read_command(kVolumeId, kBrick), ScriptedResponse{0, "0xaa\n", ""});
    glfs_admin admin;
    // The add returns 0 and only logs; no setfattr line is run.
    EXPECT_EQ(admin.add_single_extended_attribute(kVolumeId, "0xbb", kBrick), 0);
    EXPECT_EQ(fakes.runner.commands(), Strings{read_command(kVolumeId, kBrick)});
    EXPECT_TRUE(logged(fakes, kAddTag, 2,
                       "Extended attribute [trusted.glusterfs.volume-id] already set to [0xaa\n], to reset remove it "
                       "and add again"));
}

TEST(AddExtendedAttribute, FailingSetThrowsTheToolsError) {
    // No such path: the read is empty, so the set is tried and fails.
    PoolFakes fakes;
    // A default response is exit 0 with no output, so the attribute reads as absent and the set is
    // tried.
    fakes.runner.on_exact(read_command(kVolumeId, "/gone"), ScriptedResponse{});
    fakes.runner.on_exact("setfattr -n trusted.glusterfs.volume-id -v 0xbb /gone",
                          ScriptedResponse{1, "", "setfattr: /gone: No such file or directory\n"});
    glfs_admin admin;
    // The set's stderr reaches the caller unchanged as the exception message, under the add tag.
    EXPECT_ZQ_THROW_FROM(admin.add_single_extended_attribute(kVolumeId, "0xbb", "/gone"), kAddTag,
                         "setfattr: /gone: No such file or directory\n", "glfs_admin", -1);
    EXPECT_TRUE(logged(fakes, kAddTag, 0,
                       "Failed to add extended file system attribute [trusted.glusterfs.volume-id] from [/gone] "
                       "error[setfattr: /gone: No such file or directory\n]"));
    EXPECT_TRUE(logged(fakes, kAddTag, 2,
                       "Extended attribute [trusted.glusterfs.volume-id] will be added and set to value [0xbb] on path "
                       "[/gone] using command[setfattr -n trusted.glusterfs.volume-id -v 0xbb /gone]"));
}

TEST(RemoveExtendedAttribute, AbsentAttributeRunsOnlyTheRead) {
    PoolFakes fakes;
    // An empty read means absent, so no setfattr runs and nothing is logged under the remove tag.
    fakes.runner.on_exact(read_command(kGfid, kBrick), ScriptedResponse{});
    glfs_admin admin;
    EXPECT_EQ(admin.remove_single_extended_attribute(kGfid, kBrick), 0);
    EXPECT_EQ(fakes.runner.commands(), Strings{read_command(kGfid, kBrick)});
    EXPECT_TRUE(fakes.log.lines_with_tag(kRemoveTag).empty());
}

TEST(RemoveExtendedAttributes, OnlyGfidSetIsRemovedAndLogged) {
    PoolFakes fakes;
    // Only the gfid reads as set, so only one setfattr -x follows the two reads.
    fakes.runner.on_exact(read_command(kVolumeId, kBrick), ScriptedResponse{});
    fakes.runner.on_exact(read_command(kGfid, kBrick), ScriptedResponse{0, "0x01\n", ""});
    fakes.runner.on_exact("setfattr -x trusted.gfid /ws/disk1/b1", ScriptedResponse{});
    glfs_admin admin;
    // The summary line is logged at level 0 even on success.
    EXPECT_EQ(admin.remove_extended_attributes(kBrick), 0);
    EXPECT_EQ(fakes.runner.commands(), (Strings{read_command(kVolumeId, kBrick), read_command(kGfid, kBrick),
                                                "setfattr -x trusted.gfid /ws/disk1/b1"}));
    EXPECT_TRUE(logged(fakes, "glfs_admin::remove_extended_attributes", 0,
                       "Succesfully removed all glusterfs extended attributes from [/ws/disk1/b1]"));
}

TEST(RemoveExtendedAttributes, FirstFailureLeavesGfidAndIsRethrown) {
    PoolFakes fakes;
    // The first removal fails; the run stops there, so the gfid is never read, and the error is
    // rethrown under the remove tag.
    fakes.runner.on_exact(read_command(kVolumeId, kBrick), ScriptedResponse{0, "0x01\n", ""});
    fakes.runner.on_exact("setfattr -x trusted.glusterfs.volume-id /ws/disk1/b1",
                          ScriptedResponse{1, "", "setfattr: /ws/disk1/b1: Operation not permitted\n"});
    glfs_admin admin;
    EXPECT_ZQ_THROW_FROM(admin.remove_extended_attributes(kBrick), kRemoveTag,
                         "setfattr: /ws/disk1/b1: Operation not permitted\n", "glfs_admin", -1);
    EXPECT_EQ(fakes.runner.commands(),
              (Strings{read_command(kVolumeId, kBrick), "setfattr -x trusted.glusterfs.volume-id /ws/disk1/b1"}));
    EXPECT_TRUE(logged(fakes, kRemoveTag, 0,
                       "Failed to remove extended file system attribute [trusted.glusterfs.volume-id] from "
                       "[/ws/disk1/b1] error [setfattr: /ws/disk1/b1: Operation not permitted\n]"));
    EXPECT_TRUE(logged(fakes, "glfs_admin::remove_extended_attributes", 0,
                       "Failed to remove some of glusterfs extended attributes from [/ws/disk1/b1]"));
}

// ---- the real tools ----------------------------------------------------------------

// The host fakes with the real process runner, so getfattr and setfattr
// run.
struct RealTools : PoolFakes {
    // real is declared before scope, so it is built first and scope installs only its process
    // runner; the other backends stay the fakes'.
    RealTools() : real(zqhost::default_backends()), scope(runner_only(real.runner)) {}
    static zqhost::HostBackends runner_only(zqhost::ProcessRunner* runner) {
        zqhost::HostBackends b;
        b.runner = runner;
        return b;
    }
    zqhost::HostBackends real;
    zqhost::ScopedHostBackend scope;
};

// Reads the bytes straight from the kernel, up to 256 of them. Any getxattr error gives
// "<absent>", a value larger than the buffer included.
std::string raw_value(const std::string& path, const std::string& name) {
    char buffer[256];
    const ssize_t n = ::getxattr(path.c_str(), name.c_str(), buffer, sizeof buffer);
    return n < 0 ? "<absent>" : std::string(buffer, static_cast<std::size_t>(n));
}

TEST(XattrWithRealTools, SetReadBackAndRemove) {
    RealTools fakes;
    // A plain name, one starting with "-" and one holding a blank cover the quoting and "--"
    // paths.
    for (const char* file : {"plain", "-dash", "with blank"}) {
        SCOPED_TRACE(file);
        const std::string path = fakes.dir.file(file);
        std::ofstream(path) << "x";
        // Probes whether the file system takes user attributes at all, and skips the test when it
        // does not.
        if (::setxattr(path.c_str(), "user.zqprobe", "1", 1, 0) != 0) GTEST_SKIP() << "no user xattrs here";
        glfs_admin admin;

        EXPECT_EQ(admin.add_single_extended_attribute("user.zq.id", "0x0a0b0c", path), 0);
        // A "0x" value is hex, so setfattr stores the three bytes 0a 0b 0c rather than the text.
        EXPECT_EQ(raw_value(path, "user.zq.id"), "\x0a\x0b\x0c");
        // Bytes that are not text come back in getfattr's base64 form.
        EXPECT_EQ(admin.get_extended_attribute("user.zq.id", path), "0sCgsM\n");
        EXPECT_EQ(admin.add_single_extended_attribute("user.zq.id", "0x01", path), 0);  // kept
        // The second add saw a non-empty read, so the stored bytes did not change.
        EXPECT_EQ(raw_value(path, "user.zq.id"), "\x0a\x0b\x0c");

        // A 16-byte identifier keeps its base64 padding, and a text holding
        // "=" is whole: the value is all after the first "=".
        EXPECT_EQ(admin.add_single_extended_attribute("user.zq.gfid", "0x00000000000000000000000000000001", path), 0);
        EXPECT_EQ(admin.get_extended_attribute("user.zq.gfid", path), "0sAAAAAAAAAAAAAAAAAAAAAQ==\n");
        EXPECT_EQ(admin.add_single_extended_attribute("user.zq.pair", "a=b=c", path), 0);
        // Text values come back in double quotes, and the "=" signs inside survive because cut
        // keeps fields 2 onward.
        EXPECT_EQ(admin.get_extended_attribute("user.zq.pair", path), "\"a=b=c\"\n");

        EXPECT_EQ(admin.add_single_extended_attribute("user.zq.text", "hello", path), 0);
        EXPECT_EQ(admin.get_extended_attribute("user.zq.text", path), "\"hello\"\n");

        EXPECT_EQ(admin.remove_single_extended_attribute("user.zq.id", path), 0);
        EXPECT_EQ(raw_value(path, "user.zq.id"), "<absent>");
        EXPECT_EQ(admin.get_extended_attribute("user.zq.id", path), "");
        // Removing user.zq.id leaves the other attributes on the same file in place.
        EXPECT_EQ(raw_value(path, "user.zq.text"), "hello");
    }
    // The name is matched as a fixed string at its "=": "user.zq.i.", whose
    // dots a pattern would let match "user.zq.id", finds nothing; and the
    // path getfattr prints first is no value, even when it holds the name.
    const std::string named = fakes.dir.file("user.zq.x=here");
    std::ofstream(named) << "x";
    glfs_admin reader;
    // The loop removed user.zq.id from "plain", so this add sets it again, to the single byte 01.
    EXPECT_EQ(reader.add_single_extended_attribute("user.zq.id", "0x01", fakes.dir.file("plain")), 0);
    // With dots taken as regex wildcards, "user.zq.i." would match "user.zq.id="; as fixed text it
    // matches nothing.
    EXPECT_EQ(reader.get_extended_attribute("user.zq.i.", fakes.dir.file("plain")), "");
    // A prefix of the name finds nothing, because the match needs "user.zq=" with the "=".
    EXPECT_EQ(reader.get_extended_attribute("user.zq", fakes.dir.file("plain")), "");
    // One byte 01 in base64 is "AQ==", after getfattr's "0s" prefix.
    EXPECT_EQ(reader.get_extended_attribute("user.zq.id", fakes.dir.file("plain")), "0sAQ==\n");
    EXPECT_EQ(reader.add_single_extended_attribute("user.zq.x", "v1", named), 0);
    // The header line naming "user.zq.x=here" is filtered out, so only the attribute line gives
    // the value.
    EXPECT_EQ(reader.get_extended_attribute("user.zq.x", named), "\"v1\"\n");

    // A path that looks like an option is never taken for one.
    ASSERT_EQ(::chdir(fakes.dir.path().c_str()), 0);
    glfs_admin admin;
    // Without the "--" the tools would take "-dash" as options.
    EXPECT_EQ(admin.add_single_extended_attribute("user.zq.rel", "0x01", "-dash"), 0);
    EXPECT_EQ(raw_value(fakes.dir.file("-dash"), "user.zq.rel"), "\x01");
    // Leaves the temporary directory before it is removed at the end of the test.
    ASSERT_EQ(::chdir("/"), 0);
}

// The read of a missing path is empty, but the add then tries the set, which fails and throws with
// the tool's message.
TEST(XattrWithRealTools, MissingPathReadsEmptyAndSetThrows) {
    RealTools fakes;
    glfs_admin admin;
    const std::string path = fakes.dir.file("gone");
    EXPECT_EQ(admin.get_extended_attribute("user.zq.id", path), "");
    try {
        admin.add_single_extended_attribute("user.zq.id", "0x01", path);
        ADD_FAILURE() << "no exception";
    } catch (const ZqException& e) {
        EXPECT_EQ(e.getTag(), kAddTag);
        EXPECT_NE(e.getMessage().find("No such file or directory"), std::string::npos) << e.getMessage();
    }
}

}  // namespace
