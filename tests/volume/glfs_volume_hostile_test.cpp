// Every volume command refuses the pieces gluster would take for options of
// its own and NUL bytes, with the operation's own failure and no command
// run; single-dash and empty pieces reach gluster quoted, which fails on
// them itself (answers as GlusterFS 10.3 gave them on the pool).
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "glfs_volume.h"
#include "support/zq_expect.h"
#include "zqhost/shell_quote.h"
#include "zqhost/testing/fakes.h"
#include "zqhost/zq_exception.h"

namespace {

using zqhost::testing::HostFakes;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;

// Where an operation puts the piece under test, and what it runs for a
// piece gluster sees as a name ("-n").
struct Operation {
    const char* name;
    const char* tag;
    // True when the argument is the brick "<piece>:/b", false when it is
    // the piece itself.
    bool brick;
    std::function<void(glfs_volume&, const std::string& piece)> call;
    // The command line around the argument, already quoted.
    std::function<std::string(const std::string& quoted)> line;
};

glfs_volume volume_with(glfs_volume_type type, const std::string& name, const std::list<glfs_brick>& bricks) {
    glfs_volume volume(name, "", type);
    for (glfs_brick brick : bricks) volume.add_brick(brick, false, false);
    return volume;
}

// A brick whose host is the piece: its text "<piece>:/b" stands as one
// argument of its own.
glfs_brick brick_of(const std::string& piece) {
    return glfs_brick(piece, "/b");
}

std::vector<Operation> operations() {
    return {
        {"start: volume name", "glfs_volume::start_volume", false,
         [](glfs_volume& v, const std::string& p) {
             v.set_vol_name(p);
             v.start_volume();
         },
         [](const std::string& q) { return "gluster volume start " + q; }},
        {"stop: volume name", "glfs_volume::stop_volume", false,
         [](glfs_volume& v, const std::string& p) {
             v.set_vol_name(p);
             v.stop_volume();
         },
         [](const std::string& q) { return "gluster volume stop " + q + " --mode=script"; }},
        {"sync: host", "glfs_volume::sync_volume", false,
         [](glfs_volume& v, const std::string& p) { v.sync_volume(p); },
         [](const std::string& q) { return "gluster volume sync " + q + " vol1 --mode=script"; }},
        {"set: option name", "glfs_volume::set_volume_tunable_param", false,
         [](glfs_volume& v, const std::string& p) { v.set_volume_tunable_param(p, "on"); },
         [](const std::string& q) { return "gluster volume set vol1 " + q + " on"; }},
        {"set: option value", "glfs_volume::set_volume_tunable_param", false,
         [](glfs_volume& v, const std::string& p) { v.set_volume_tunable_param("nfs.disable", p); },
         [](const std::string& q) { return "gluster volume set vol1 nfs.disable " + q; }},
        {"create distribute: volume name", "glfs_volume::create_distributed_volume", false,
         [](glfs_volume& v, const std::string& p) {
             v.set_vol_name(p);
             v.create_distributed_volume();
         },
         [](const std::string& q) { return "gluster volume create " + q + " n1:/b n2:/b"; }},
        {"create distribute: brick", "glfs_volume::create_distributed_volume", true,
         [](glfs_volume& v, const std::string& p) {
             v = volume_with(GLFS_VOL_DISTRIBUTE, "vol1", {glfs_brick("n1", "/b"), brick_of(p)});
             v.create_distributed_volume();
         },
         [](const std::string& q) { return "gluster volume create vol1 n1:/b " + q; }},
        {"create replicate: brick", "glfs_volume::create_replication_volume", true,
         [](glfs_volume& v, const std::string& p) {
             v = volume_with(GLFS_VOL_REPLICATE, "vol1", {glfs_brick("n1", "/b"), brick_of(p)});
             v.create_replication_volume();
         },
         [](const std::string& q) { return "gluster volume create vol1 rep 2 n1:/b " + q; }},
        // The disperse bricks reach the line through the sorted list, a
        // command built on its own ("" and "-" sort before letters).
        {"create disperse: brick", "glfs_volume::create_disperse_volume", true,
         [](glfs_volume& v, const std::string& p) {
             v = volume_with(GLFS_VOL_DISPERSE, "vol1", {glfs_brick("n2", "/b"), glfs_brick("n3", "/b"), brick_of(p)});
             v.create_disperse_volume();
         },
         [](const std::string& q) {
             return "gluster volume create vol1 disperse 3 redundancy 1 " + q + " n2:/b n3:/b force ";
         }},
        {"add-brick: brick", "glfs_volume::add_bricks", true,
         [](glfs_volume& v, const std::string& p) {
             std::list<std::string> bricks{p + ":/b"};
             v.add_bricks(0, bricks);
         },
         [](const std::string& q) { return "gluster volume add-brick vol1   " + q; }},
        {"replace-brick: old brick", "glfs_volume::replace_brick", true,
         [](glfs_volume& v, const std::string& p) { v.replace_brick(p + ":/b", "n1:/new"); },
         [](const std::string& q) { return "gluster volume replace-brick vol1 " + q + " n1:/new commit force"; }},
        {"replace-brick: new brick", "glfs_volume::replace_brick", false,
         [](glfs_volume& v, const std::string& p) { v.replace_brick("n1:/old", p); },
         [](const std::string& q) { return "gluster volume replace-brick vol1 n1:/old " + q + " commit force"; }},
        {"reset-brick: brick", "glfs_volume::reset_brick", true,
         [](glfs_volume& v, const std::string& p) { v.reset_brick(p + ":/b"); },
         [](const std::string& q) { return "gluster volume reset-brick vol1 " + q + " start"; }},
    };
}

// What a piece becomes in a refused line's reason.
std::string refusal_for(const std::string& piece, const std::string& argument) {
    if (piece.find('\0') != std::string::npos) {
        std::string shown;
        for (char c : argument) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        return "Refusing command piece [" + shown + "]: it holds a NUL byte";
    }
    return "Refusing command piece [" + argument + "]: gluster would take it for an option of its own";
}

// The argument the operation makes of the piece.
std::string argument_for(const Operation& op, const std::string& piece) {
    return op.brick ? piece + ":/b" : piece;
}

glfs_volume fresh_volume() {
    return volume_with(GLFS_VOL_DISTRIBUTE, "vol1", {glfs_brick("n1", "/b"), glfs_brick("n2", "/b")});
}

TEST(VolumeHostilePieces, OptionsAndNulBytesAreRefusedBeforeAnyCommand) {
    const Strings pieces = {"--version", "--remote-host=10.9.9.9", "--glusterd-sock=/tmp/e:/x", "--log-file=/tmp/p",
                            std::string("a\0b", 3)};
    for (const Operation& op : operations()) {
        for (const std::string& piece : pieces) {
            SCOPED_TRACE(std::string(op.name) + " piece [" + piece + "]");
            HostFakes fakes;  // strict: any command run fails the test
            glfs_volume volume = fresh_volume();
            const std::string reason = refusal_for(piece, argument_for(op, piece));
            try {
                op.call(volume, piece);
                ADD_FAILURE() << "no exception";
            } catch (const ZqException& e) {
                EXPECT_EQ(e.getTag(), op.tag);
                EXPECT_EQ(e.getMessage(), reason);
                EXPECT_EQ(e.getSourceFile(), "glfs_volume");
            }
            EXPECT_TRUE(fakes.runner.commands().empty());
            // The operation's own failure message carries the reason.
            bool logged = false;
            for (const auto& line : fakes.log.lines_with_tag(op.tag))
                logged = logged || line.message.find(reason) != std::string::npos;
            EXPECT_TRUE(logged);
        }
    }
}

// The heal listing is read through a pipe: a refused volume name starts
// nothing and fails as a listing that cannot start.
TEST(VolumeHostilePieces, HealListingOfARefusedNameStartsNothing) {
    for (const std::string& name :
         {std::string("--version"), std::string("--log-file=/tmp/p"), std::string("v\0x", 3)}) {
        SCOPED_TRACE(name);
        HostFakes fakes;
        glfs_volume volume(name, "", GLFS_VOL_REPLICATE);
        EXPECT_THROW(volume.get_heal_info(), ZqException);
        EXPECT_THROW(volume.get_heal_info_count(), ZqException);
        // The bricks' count reads as a failed count, never 0.
        EXPECT_FALSE(volume.read_heal_statistics_count().known);
        EXPECT_TRUE(fakes.runner.commands().empty());
    }
}

// A brick text the caller hands over whole: a "--" piece without a colon is
// not a brick at all, and the brick record refuses it first.
TEST(VolumeHostilePieces, AddedBrickWithoutHostIsRefusedAsABrick) {
    HostFakes fakes;
    glfs_volume volume = fresh_volume();
    std::list<std::string> bricks{"--version"};
    EXPECT_THROW(volume.add_bricks(0, bricks), ZqException);
    EXPECT_TRUE(fakes.runner.commands().empty());
}

// "-n" and "" are names to gluster, not options: the command runs quoted
// and gluster's own answer decides (on GlusterFS 10.3 every such command
// fails, except a value "-n" for nfs.disable, which it accepts). An empty
// option name alone is refused first: it is no option name at all.
TEST(VolumeHostilePieces, DashAndEmptyPiecesRunQuotedAndGlusterDecides) {
    for (const Operation& op : operations()) {
        for (const std::string& piece : {std::string("-n"), std::string()}) {
            SCOPED_TRACE(std::string(op.name) + " piece [" + piece + "]");
            HostFakes fakes;
            glfs_volume volume = fresh_volume();
            if (std::string(op.name) == "set: option name" && piece.empty()) {
                EXPECT_ZQ_THROW_TAG(op.call(volume, piece), op.tag,
                                    "option key [] is not an option name (letters, digits, \".\", \"-\", \"_\")");
                EXPECT_TRUE(fakes.runner.commands().empty());
                continue;
            }
            const std::string line = op.line(zqhost::quote_arg(argument_for(op, piece)));
            const bool accepted = std::string(op.name) == "set: option value" && piece == "-n";
            fakes.runner.on_exact(line, accepted ? ScriptedResponse{0, "volume set: success\n", ""}
                                                 : ScriptedResponse{1, "", "gluster: failed"});
            if (accepted) {
                EXPECT_NO_THROW(op.call(volume, piece));
            } else {
                try {
                    op.call(volume, piece);
                    ADD_FAILURE() << "no exception";
                } catch (const ZqException& e) {
                    EXPECT_EQ(e.getTag(), op.tag);
                    EXPECT_EQ(e.getMessage(), "gluster: failed");
                }
            }
            EXPECT_EQ(fakes.runner.commands(), Strings{line});
        }
    }
}

}  // namespace
