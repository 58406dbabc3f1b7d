// glfs_admin node replacement, step by step: checks and staging before the
// daemon is stopped, the staged daemon directory swapped in, the bricks
// marked with the volume id's 16 bytes, the daemon started, the bricks
// waited for in `gluster volume status` with this node's self-heal daemon,
// the heal. Every failure after the stop starts the daemon again and puts
// the old directory back, or, where it cannot be put back, leaves it beside
// the new one; it is removed only once the bricks are served.
//
// Each case runs in a private root (see private_root.h) whose /ws/disk1 is
// a file system of its own: the archive really is unpacked there, the
// directory really is swapped, the brick checks read the real directories.
// Every command is scripted.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>

#include "glfs_admin.h"
#include "private_root.h"
#include "support/admin_test_support.h"
#include "support/gluster10.h"
#include "support/tar_writer.h"
#include "support/zq_expect.h"

namespace {

namespace fs = std::filesystem;
using admin_test::PoolFakes;
using tar_writer::Entry;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;  // path -> contents ("<dir>", "-> target")

// Tag of every message the procedure logs; run_case compares the messages under this tag with the
// case's list, in order.
const char* const kTag = "glfs_admin::replace_node_in_volume";
// Each case writes its archive bytes to this path inside the private root, then hands the path to
// replace_node_in_volume.
const std::string kArchive = "/tmp/node2-metadata.tar";
const std::string kVolrepId = "75c8fe23-c281-4190-8a6c-40031bcc3b52";  // of the captured vrep
// kVolrepId with its dashes removed and "0x" in front, the hex form that setfattr -v takes; every
// expected setfattr command is built from it.
const std::string kVolrepHex = "0x75c8fe23c28141908a6c40031bcc3b52";
// This node's identity. After each case glusterd.info must hold it, or kLostNode when the node had
// no identity of its own.
const std::string kThisNode = "UUID=22222222-2222-2222-2222-222222222222\noperating-version=100000\n";
// The identity inside the archive, which belonged to the lost node; it may stay only when this
// node has none.
const std::string kLostNode = "UUID=11111111-1111-1111-1111-111111111111\noperating-version=100000\n";
// Runs once after the daemon has started, before the status looks. Its failure does not stop the
// procedure.
const char* const kVolsize = "/opt/tessellan/Spoolward/zqavahi.py fix_gluster_volsize";
// host:path form; the directory made and marked is the text after the first colon.
const char* const kBrick = "node2:/ws/disk1/vrep";

// Exact setfattr command expected for one brick directory. Callers pass a name holding a blank
// already single-quoted, as the procedure writes it.
std::string setfattr(const std::string& dir) {
    return "setfattr -n trusted.glusterfs.volume-id -v " + kVolrepHex + " " + dir;
}

// Swaps every volume-id line of the captured vrep info file for id_line; an empty id_line removes
// the line altogether.
std::string vrep_info_with_id(const std::string& id_line) {
    std::string info = gluster10::read_file(gluster10::captured_file("vols_vrep_info"));
    return std::regex_replace(info, std::regex("volume-id=[^\n]*\n"), id_line);
}
const std::string kVrepInfo = vrep_info_with_id("volume-id=" + kVolrepId + "\n");

// The lost node's daemon directory as `tar -C / -cf A var/lib/glusterd`
// writes it, with `info` as vrep's info file.
std::vector<Entry> saved_state(const std::string& info) {
    // The first entry is the directory itself, then the identity (index 1) and vols/vrep/info
    // (index 4); the tests replace or erase entries by those indices, so the order must stay.
    return {{Entry::dir, "var/lib/glusterd/", "", 0755},
            {Entry::file, "var/lib/glusterd/glusterd.info", kLostNode, 0600},
            {Entry::dir, "var/lib/glusterd/vols/", "", 0755},
            {Entry::dir, "var/lib/glusterd/vols/vrep/", "", 0755},
            {Entry::file, "var/lib/glusterd/vols/vrep/info", info, 0600},
            {Entry::file, "var/lib/glusterd/peers/3b66bea3-53d0-4387-9b90-bc1848f4f26c", "hostname1=node3\n", 0600}};
}

// Writes the entries as a tar file in a temporary directory and returns its bytes, so a Case can
// carry the archive as a string and write it inside the private root.
std::string archive_bytes(const std::vector<Entry>& entries) {
    zqhost::testing::TempDir staging;
    tar_writer::write(staging.file("a.tar"), entries);
    return gluster10::read_file(staging.file("a.tar"));
}

// Everything below `dir`, for "left exactly as it was".
Tree snapshot(const std::string& dir) {
    // Any iteration error ends the walk quietly, so a missing directory gives an empty tree.
    // Symlinks are tested first because is_directory follows them: a link to a directory is
    // recorded as its target, not descended into or shown as "<dir>".
    Tree tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        if (it->is_symlink())
            tree[path] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[path] = "<dir>";
        else if (!it->is_regular_file())
            tree[path] = "<special>";  // a FIFO would hold the read
        else
            tree[path] = gluster10::read_file(path);
    }
    return tree;
}

// Names in `dir` beginning with `prefix`.
Strings entries_with_prefix(const std::string& dir, const std::string& prefix) {
    // Unsorted, unlike the listing helper in the remote test; callers only check emptiness or a
    // single entry.
    Strings names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name).starts_with(prefix)) names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// The figures of `gluster volume status vrep` with every brick online, and
// a line for a brick of this node whose name holds a blank.
ScriptedResponse status_with_my_brick() {
    ScriptedResponse r = gluster10::capture("volume_status_vrep");
    // The new row shows the brick online (Y) with a port and a pid, inserted just before the first
    // "Self-heal Daemon" row so it counts among the brick rows.
    const std::string line = "Brick node2:/ws/disk1/my brick              49153     0          Y       170  \n";
    r.out.insert(r.out.find("Self-heal Daemon"), line);
    return r;
}

// The same figures with this node's self-heal daemon down, its row as the
// captured brick rows show a process that is down ("N/A  N/A  N  N/A").
ScriptedResponse status_with_self_heal_down() {
    ScriptedResponse r = gluster10::capture("volume_status_vrep");
    // Only the localhost self-heal row changes: its Online column goes from Y to N and its pid
    // from 428 to N/A; the captured 428 must be present for the swap to apply.
    r.out = std::regex_replace(r.out, std::regex("(Self-heal Daemon on localhost +N/A +N/A +)Y( +)428"), "$1N$2N/A");
    return r;
}

// Runs `effect` the first time `command` runs, then answers through the
// runner in force before it: the node changing under the procedure while a
// command runs.
class EffectRunner : public zqhost::ProcessRunner {
public:
    // While it lives, this runner is installed as the host runner and passes every call to inner.
    // inner still records each command and answers it; the effect only runs first, once.
    EffectRunner(zqhost::ProcessRunner& inner, std::string command, std::function<void()> effect)
        : inner_(inner), command_(std::move(command)), effect_(std::move(effect)) {
        zqhost::HostBackends backends;
        backends.runner = this;
        scope_ = std::make_unique<zqhost::ScopedHostBackend>(backends);
    }
    zqhost::RunResult run(const std::string& command, std::string& out, std::string& err) override {
        // std::exchange clears effect_ before calling it, so the effect fires on the first
        // matching run only. A null effect never fires.
        if (command == command_ && effect_) std::exchange(effect_, nullptr)();
        return inner_.run(command, out, err);
    }
    // Pipes pass straight through; no effect is tied to them.
    std::unique_ptr<zqhost::PipeStream> open_pipe(const std::string& command) override {
        return inner_.open_pipe(command);
    }

private:
    zqhost::ProcessRunner& inner_;
    std::string command_;
    std::function<void()> effect_;
    // Keeps this runner installed for exactly as long as the EffectRunner exists.
    std::unique_ptr<zqhost::ScopedHostBackend> scope_;
};

// Times in messages vary: "[12.3] s" reads "[<t>] s".
std::string without_times(const std::string& message) {
    // Exactly one digit after the point is matched, so "[12.3] s" becomes "[<t>] s" and "[12.34]
    // s" is left unchanged.
    return std::regex_replace(message, std::regex("\\[[0-9]+\\.[0-9]\\] s"), "[<t>] s");
}

// What a case changes in the successful run.
struct Case {
    const char* name;
    std::string info = kVrepInfo;                            // the archive's vols/vrep/info
    // Computed from info when the Case is built. A case that changes info afterwards must rebuild
    // archive itself, as the distribute-volume case does.
    std::string archive = archive_bytes(saved_state(info));  // bytes; "" means no archive at all
    mode_t archive_mode = 0644;
    std::string volume = "vrep";
    Strings bricks = {kBrick};
    bool set_volume_id = true;
    // When empty, no glusterd.info is written before the call, so only the archive's identity
    // exists.
    std::string this_node = kThisNode;             // this node's glusterd.info; "" means none
    // Written with setxattr before the call as raw bytes; an empty string sets an empty value.
    std::map<std::string, std::string> brick_ids;  // directory -> raw volume-id already on it
    // tmpfs on /var/lib/glusterd itself, so the directory cannot be swapped by a rename.
    bool daemon_dir_mounted = false;               // /var/lib/glusterd a mount point of its own
    // /var/lib/glusterd/ss_brick, GlusterFS's shared-storage brick, which
    // the archive lacks: none, a directory with a brick's volume id and
    // hard links, or a file system mounted there.
    enum SharedStorage { none, directory, mounted } shared_storage = none;
    // The live vols/vrep/info, for archives without one: "fifo", "zero" (a
    // symlink to /dev/zero); "" for none.
    std::string live_info;
    // What happens to the node while a command runs (see EffectRunner).
    std::string effect_on;
    // Runs inside the first run of effect_on, before its scripted answer is returned.
    std::function<void()> effect;
    // Keys starting with "^" are regexes and only their first answer is used; exact keys get the
    // whole sequence, one answer per run.
    std::vector<std::pair<std::string, std::vector<ScriptedResponse>>> answers;  // command or ^regex -> answers
    // Expected return value of replace_node_in_volume.
    int expected = 0;
    // Expected commands without the peer-status queries; run_case inserts those just before
    // "service glusterd stop".
    Strings commands;
    Strings messages;  // of the procedure's tag; <staged> for the staging directory, times as [<t>] s
    // Each sleep requested from the fake sleeper, in order; the status-polling cases expect one
    // between consecutive looks.
    std::vector<unsigned int> sleeps = {};
    // untouched: the daemon directory must equal its snapshot from before the call, and /etc must
    // stay empty.
    enum Outcome { replaced, untouched } outcome = replaced;
    // The previous directory left beside the new one: nothing (removed or
    // put back), whole, without groups/ (the live directory's one entry
    // the archive lacks, moved into the new one), or only a file system
    // mounted in it at peers/ holding "data".
    enum Kept { nothing, whole, without_groups, mount_in_peers } kept = nothing;
    // A listed directory must hold .glusterfs with mode 0600; any brick not listed must have none.
    Strings made;  // brick directories that must end with their ".glusterfs"
};

// Logged before the stop, in this order: the archive staged, this node's identity kept, the volume
// id read from the archive's info file.
const Strings kHead = {"Metadata at [" + kArchive + "] staged in [<staged>]",
                       "Kept this node's identity [/var/lib/glusterd/glusterd.info]",
                       "Volume [vrep] has volume-id [" + kVolrepId + "]"};
const std::string kStopped = "Successfully stopped the glusterd service";
const std::string kInPlace = "Metadata of [" + kArchive + "] in place";
const std::string kStarted = "Successfully started  the glusterd service";
const std::string kOnline = "Bricks [node2:/ws/disk1/vrep] of volume [vrep] online after [<t>] s";
const std::string kPutBack = "Put the previous [/var/lib/glusterd] back";
const std::string kStartedAgain = "Started the glusterd service again after the failed replacement";
const std::string kRefused = "Failed to uncompress the metadata at [" + kArchive + "]";
// Logged when the previous directory is left beside the new one instead of being put back or
// removed.
const std::string kKept = "The previous [/var/lib/glusterd] is kept in [<staged>]";
// The volume's other nodes when this node holds node2's brick, asked which
// peers they reject.
const Strings kAsked = {"gluster --remote-host=node1 peer status", "gluster --remote-host=node3 peer status"};
// LSB service status codes: 0 means the daemon runs, 3 that it does not.
const ScriptedResponse kRunning{0, "", ""};
const ScriptedResponse kNotRunning{3, "", ""};

// Returns a copy of a with b appended.
Strings with(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `tree` with `dir` taken off the front of each path.
Tree relative(const Tree& tree, const std::string& dir) {
    // Cuts dir.size() characters off each path; every path in the tree must start with dir.
    Tree out;
    for (const auto& [path, contents] : tree) out[path.substr(dir.size())] = contents;
    return out;
}

// Device, inode and link count: equal values mean the same file was moved, not copied. A failed
// lstat gives all zeros.
struct Inode {
    dev_t dev = 0;
    ino_t ino = 0;
    nlink_t links = 0;
    bool operator==(const Inode&) const = default;
};
Inode inode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_nlink};
}
// lgetxattr reads the attribute of dir itself, not of a symlink target. A missing attribute, or
// one longer than the 64-byte buffer, gives "".
std::string volume_id_of(const std::string& dir) {
    char value[64];
    const ssize_t size = ::lgetxattr(dir.c_str(), "trusted.glusterfs.volume-id", value, sizeof value);
    return size < 0 ? "" : std::string(value, static_cast<size_t>(size));
}

// 16 raw bytes, the size of a volume id, set on the shared-storage brick and expected on it
// unchanged at the end.
const std::string kSharedStorageId("\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19", 16);

// Runs one case in a private root and checks commands, messages, sleeps,
// the daemon directory and what is left behind.
void run_case(const Case& c) {
    // Read here: the private root does not see the captures.
    const ScriptedResponse status = gluster10::capture("volume_status_vrep");
    // Heal and peer-status answers are read here for the same reason: the private root cannot see
    // the captures.
    const ScriptedResponse heal = gluster10::capture("volume_heal_vrep");
    const ScriptedResponse in_agreement = gluster10::capture("peer_status_2_peers");
    // A case that reaches the stop has first asked the volume's other nodes
    // (vrep's bricks are on node1..node3) for the peers they reject.
    Strings expected_commands = c.commands;
    // The peer queries go only to nodes that hold none of the case's bricks. For bricks
    // {node2:...} that is node1 then node3, which is kAsked; for a brick on node3 it is node1 and
    // node2.
    const auto stop_at = std::find(expected_commands.begin(), expected_commands.end(), "service glusterd stop");
    if (stop_at != expected_commands.end()) {
        Strings asked;
        for (const char* node : {"node1", "node2", "node3"}) {
            const bool own = std::any_of(c.bricks.begin(), c.bricks.end(),
                                         [&](const std::string& b) { return b.starts_with(std::string(node) + ":"); });
            if (!own) asked.push_back("gluster --remote-host=" + std::string(node) + " peer status");
        }
        expected_commands.insert(stop_at, asked.begin(), asked.end());
    }
    // The listed paths are private to the lambda. rc tells whether the lambda ran; its EXPECT
    // failures are reported by gtest as usual.
    const int rc = private_root::run({"/var/lib/glusterd", "/ws/disk1", "/ws/rootdir", "/etc", "/dev"}, [&] {
        // The bricks' disk: a file system of its own.
        ASSERT_EQ(::mount("disk1", "/ws/disk1", "tmpfs", 0, "mode=0755"), 0);
        if (c.daemon_dir_mounted) {
            ASSERT_EQ(::mount("gd", "/var/lib/glusterd", "tmpfs", 0, "mode=0755"), 0);
        }
        if (!c.this_node.empty()) std::ofstream("/var/lib/glusterd/glusterd.info") << c.this_node;
        // groups/virt lives only on the node, not in the archive. A successful run must carry it
        // into the new directory, and a kept previous directory lacks it because it was moved out.
        ASSERT_TRUE(private_root::make_dirs("/var/lib/glusterd/groups"));
        std::ofstream("/var/lib/glusterd/groups/virt") << "performance.quick-read=off\n";
        if (!c.archive.empty()) {
            // chmod sets the mode exactly; the stream's file mode would still depend on the umask.
            std::ofstream(kArchive, std::ios::binary) << c.archive;
            ::chmod(kArchive.c_str(), c.archive_mode);
        }
        // The result of mkdir is not checked; the brick checks later read these directories as
        // they are.
        for (const std::string& brick : c.bricks) ::mkdir(brick.substr(brick.find(':') + 1).c_str(), 0755);
        for (const auto& [dir, id] : c.brick_ids)
            ASSERT_EQ(::setxattr(dir.c_str(), "trusted.glusterfs.volume-id", id.data(), id.size(), 0), 0) << dir;
        const std::string ss_brick = "/var/lib/glusterd/ss_brick";
        // Second name for ss_brick/data; together they give the file a link count of 2, which a
        // copy would not keep.
        const std::string ss_link = ss_brick + "/.glusterfs/ab/cd/abcd0000-0000-0000-0000-000000000001";
        if (c.shared_storage != Case::none) {
            ASSERT_EQ(::mkdir(ss_brick.c_str(), 0755), 0);
            if (c.shared_storage == Case::mounted) {
                // The attribute and files below are made on the tmpfs, so the mount point itself
                // holds the brick.
                ASSERT_EQ(::mount("ss", ss_brick.c_str(), "tmpfs", 0, "mode=0755"), 0);
            }
            ASSERT_EQ(::setxattr(ss_brick.c_str(), "trusted.glusterfs.volume-id", kSharedStorageId.data(),
                                 kSharedStorageId.size(), 0),
                      0);
            std::ofstream(ss_brick + "/data") << "shared storage data\n";
            ASSERT_TRUE(private_root::make_dirs(ss_brick + "/.glusterfs/ab/cd"));
            ASSERT_EQ(::link((ss_brick + "/data").c_str(), ss_link.c_str()), 0);
        }
        // Taken after setup so that a move keeps these values and a copy changes the inode number
        // or the link count.
        const Inode ss_brick_before = inode_of(ss_brick);
        const Inode ss_data_before = inode_of(ss_brick + "/data");
        if (!c.live_info.empty()) {
            ASSERT_TRUE(private_root::make_dirs("/var/lib/glusterd/vols/vrep"));
            // A real /dev/zero: an info file read by following the symlink
            // would never end.
            ASSERT_EQ(::mknod("/dev/zero", S_IFCHR | 0666, makedev(1, 5)), 0);
            if (c.live_info == "fifo") {
                ASSERT_EQ(::mkfifo("/var/lib/glusterd/vols/vrep/info", 0600), 0);
            } else {
                ASSERT_EQ(::symlink("/dev/zero", "/var/lib/glusterd/vols/vrep/info"), 0);
            }
        }
        const Tree before = snapshot("/var/lib/glusterd");

        PoolFakes fakes;
        // Default answers: every step succeeds, a status query reports the daemon not running, and
        // every peer query shows the pool in agreement.
        fakes.runner.on_exact("service glusterd stop", ScriptedResponse{});
        fakes.runner.on_regex("^setfattr ", ScriptedResponse{});
        fakes.runner.on_exact("service glusterd start", ScriptedResponse{});
        fakes.runner.on_exact("service glusterd status", kNotRunning);
        fakes.runner.on_exact(kVolsize, ScriptedResponse{});
        fakes.runner.on_exact("gluster volume status vrep", status);
        fakes.runner.on_exact("gluster volume heal vrep", heal);
        fakes.runner.on_regex("^gluster --remote-host=\\S+ peer status$", in_agreement);
        // Registered after the defaults; the failing-stop and failing-start cases depend on a
        // case's answer taking precedence over the default for the same command.
        for (const auto& [command, answers] : c.answers) {
            if (command.starts_with("^"))
                fakes.runner.on_regex(command, answers.front());
            else
                fakes.runner.on_exact(command, answers);
        }
        std::unique_ptr<EffectRunner> effects;
        // The effect wraps fakes.runner, so every command is still answered and recorded there.
        if (c.effect) effects = std::make_unique<EffectRunner>(fakes.runner, c.effect_on, c.effect);
        glfs_admin admin;

        // The two "ignored" strings are passed only to show that the procedure does not depend on
        // them.
        EXPECT_EQ(admin.replace_node_in_volume(c.volume, "ignored", "ignored too",
                                               std::list<std::string>(c.bricks.begin(), c.bricks.end()),
                                               c.set_volume_id, kArchive),
                  c.expected)
            << c.name;

        EXPECT_EQ(fakes.runner.commands(), expected_commands) << c.name;
        Strings messages;
        // The staging name is /var/lib/glusterd.zqrestore. followed by six word characters; it
        // varies per run, so it reads "<staged>".
        for (const std::string& m : fakes.log.messages_with_tag(kTag))
            messages.push_back(
                std::regex_replace(without_times(m), std::regex("/var/lib/glusterd\\.zqrestore\\.\\w{6}"), "<staged>"));
        // A message ending in "..." stands for any message it begins.
        bool same = messages.size() == c.messages.size();
        // Lengths must match first; then each expected message ending in "..." only has to begin
        // the logged one, as the truncated-archive reason does.
        for (std::size_t i = 0; same && i < messages.size(); ++i) {
            const std::string& want = c.messages[i];
            same =
                want.ends_with("...") ? messages[i].starts_with(want.substr(0, want.size() - 3)) : messages[i] == want;
        }
        EXPECT_TRUE(same) << c.name << ": messages\n"
                          << ::testing::PrintToString(messages) << "\nexpected\n"
                          << ::testing::PrintToString(c.messages);
        EXPECT_EQ(fakes.sleeper.sleeps(), c.sleeps) << c.name;

        // This node keeps its identity whatever happened.
        EXPECT_EQ(gluster10::read_file("/var/lib/glusterd/glusterd.info"),
                  c.this_node.empty() ? kLostNode : c.this_node)
            << c.name;
        const Tree after = snapshot("/var/lib/glusterd");
        if (c.outcome == Case::untouched) {
            EXPECT_EQ(after, before) << c.name << ": the daemon directory changed";
            EXPECT_EQ(snapshot("/etc"), Tree{}) << c.name;
        } else {
            // Replaced: the info file and the peer entry come from the archive, and groups/virt
            // from the node.
            EXPECT_EQ(after.at("/var/lib/glusterd/vols/vrep/info"), c.info) << c.name;
            EXPECT_EQ(after.count("/var/lib/glusterd/peers/3b66bea3-53d0-4387-9b90-bc1848f4f26c"), 1u) << c.name;
            EXPECT_EQ(after.at("/var/lib/glusterd/groups/virt"), "performance.quick-read=off\n") << c.name;
        }
        // Any /var/lib/glusterd.* entry left over is a staged or kept previous directory.
        const Strings left = entries_with_prefix("/var/lib", "glusterd.");
        if (c.kept == Case::nothing) {
            EXPECT_EQ(left, Strings{}) << c.name << ": staging left behind";
        } else if (left.size() != 1) {
            ADD_FAILURE() << c.name << ": the previous directory is not kept alone: " << ::testing::PrintToString(left);
        } else {
            // The previous directory should equal the before-snapshot, less groups/ when it moved
            // into the new directory, or only the late mount's content.
            Tree previous = relative(before, "/var/lib/glusterd");
            if (c.kept == Case::without_groups)
                std::erase_if(previous, [](const auto& e) { return e.first.starts_with("/groups"); });
            if (c.kept == Case::mount_in_peers) previous = {{"/peers", "<dir>"}, {"/peers/data", "mounted data\n"}};
            const std::string kept = "/var/lib/" + left[0];
            EXPECT_EQ(relative(snapshot(kept), kept), previous) << c.name << ": the previous directory changed";
        }
        if (c.shared_storage != Case::none) {
            // Moved or left alone, never copied: the same inodes, the
            // brick's volume id, its hard link.
            EXPECT_EQ(inode_of(ss_brick), ss_brick_before) << c.name;
            EXPECT_EQ(inode_of(ss_brick + "/data"), ss_data_before) << c.name;
            EXPECT_EQ(ss_data_before.links, 2u) << c.name;
            EXPECT_EQ(inode_of(ss_link), ss_data_before) << c.name;
            EXPECT_EQ(volume_id_of(ss_brick), kSharedStorageId) << c.name;
            EXPECT_EQ(gluster10::read_file(ss_brick + "/data"), "shared storage data\n") << c.name;
        }
        // No temporary extraction under /tmp and no hidden copy of the identity file may be left,
        // whatever the outcome.
        EXPECT_EQ(entries_with_prefix("/tmp", "zqglusterd."), Strings{}) << c.name;
        EXPECT_EQ(entries_with_prefix("/var/lib/glusterd", ".glusterd.info"), Strings{}) << c.name;
        for (const std::string& brick : c.bricks) {
            const std::string dir = brick.substr(brick.find(':') + 1);
            struct stat st;
            // .glusterfs is looked up with lstat, so a symlink in its place does not count as a
            // directory.
            const bool made = ::lstat((dir + "/.glusterfs").c_str(), &st) == 0;
            EXPECT_EQ(made, std::find(c.made.begin(), c.made.end(), dir) != c.made.end()) << c.name << ": " << dir;
            if (made) {
                EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name << ": " << dir;
            }
        }
    });
    if (rc == private_root::kUnavailable) GTEST_SKIP() << private_root::kNoPrivateRoot;
    EXPECT_EQ(rc, 0) << c.name << ": the checks in the private root failed (see above)";
}

}  // namespace

// The whole procedure on one brick: every command and message in order.
TEST(ReplaceNode, FullProcedure) {
    // Marks the brick, starts the daemon, fixes the volume size, polls the status once, heals, and
    // returns 0; the peer queries are added before the stop.
    Case c;
    c.name = "full";
    c.commands = {"service glusterd stop",      setfattr("/ws/disk1/vrep"), "service glusterd start", kVolsize,
                  "gluster volume status vrep", "gluster volume heal vrep"};
    c.messages = with(kHead, {kStopped, kInPlace, kStarted, kOnline});
    c.made = {"/ws/disk1/vrep"};
    run_case(c);
}

// The volume's other nodes disagree on the pool's peers (a pool half-way
// through its upgrade): refused before the stop. A rejection of this node
// itself is what a node being replaced expects, and does not stop it.
TEST(ReplaceNode, OtherNodesRejectingAPeer) {
    const gluster10::capture_set mixed{"10.3 and 11.1 mixed", "upgrade"};
    {
        Case c;
        c.name = "node1 rejects node3";
        // node1 answers with node2's captured status from the mixed pool, which rejects node3.
        // Only the two queries run; the call returns 1 and changes nothing.
        c.answers = {{kAsked[0], {mixed.capture("node2_peer_status")}}};
        c.expected = 1;
        c.outcome = Case::untouched;
        c.commands = kAsked;
        c.messages = with(kHead, {"The pool's nodes disagree on its peers: node1 rejects node3 (Peer Rejected "
                                  "(Connected)); nothing was changed"});
        run_case(c);
    }
    {
        Case c;
        c.name = "node1 rejects this node";
        // node1 rejects node2, the node being replaced, so the procedure goes on exactly as in the
        // full run.
        c.answers = {{kAsked[0], {mixed.capture("node3_peer_status")}}};
        c.commands = {"service glusterd stop",      setfattr("/ws/disk1/vrep"), "service glusterd start", kVolsize,
                      "gluster volume status vrep", "gluster volume heal vrep"};
        c.messages = with(kHead, {kStopped, kInPlace, kStarted, kOnline});
        c.made = {"/ws/disk1/vrep"};
        run_case(c);
    }
}

// Refused before the daemon is stopped: no command runs and the node is
// left exactly as it was.
TEST(ReplaceNode, RefusedBeforeAnythingChanges) {
    // Archive refusals come before anything runs: the generic failure is logged first, then the
    // specific reason.
    const auto refused = [](const char* name, const std::string& why) {
        Case c;
        c.name = name;
        c.expected = 1;
        c.outcome = Case::untouched;
        c.messages = {kRefused, "Archive refused: " + why};
        return c;
    };
    std::vector<Case> cases;
    {
        Case c = refused("no archive", "cannot open [" + kArchive + "]: No such file or directory");
        c.archive = "";
        cases.push_back(c);
    }
    {
        // 0666 lets others write to the archive, so it is refused before it is read.
        Case c = refused("archive writable by others", "[" + kArchive + "] is writable by others than its owner");
        c.archive_mode = 0666;
        cases.push_back(c);
    }
    cases.push_back(refused("not an archive", "not a readable tar archive"));
    cases.back().archive = "this is not an archive, just text that goes on for a while\n";
    {
        const std::string whole = archive_bytes(saved_state(kVrepInfo));
        // Tar uses 512-byte blocks, so 1500 bytes stop in the third block, inside a later entry.
        // Only the start of the reason is fixed.
        Case c = refused("truncated archive", "damaged or truncated ...");
        c.archive = whole.substr(0, 1500);
        cases.push_back(c);
    }
    {
        auto entries = saved_state(kVrepInfo);
        // The entry's path lies outside var/lib/glusterd/, so the whole archive is refused.
        entries.push_back({Entry::file, "etc/cron.d/x", "* * * * * root sh /tmp/x\n"});
        Case c = refused("entry outside the daemon directory", "entry outside the directory [etc/cron.d/x]");
        c.archive = archive_bytes(entries);
        cases.push_back(c);
    }
    {
        auto entries = saved_state(kVrepInfo);
        // The identity entry (index 1) becomes an absolute link out of the directory.
        entries[1] = {Entry::symlink, "var/lib/glusterd/glusterd.info", "/tmp/x"};
        Case c = refused("identity as a symlink out", "symlink leaving the directory [var/lib/glusterd/glusterd.info]");
        c.archive = archive_bytes(entries);
        cases.push_back(c);
    }
    // An empty id_line removes the volume-id line, so the logged id is empty; "vrep-volume" is
    // present but not a UUID. Both are refused after the id is read.
    for (const auto& [name, id_line, id] :
         {std::tuple{"no volume-id in the info file", std::string(""), std::string("")},
          std::tuple{"volume-id that is not a UUID", std::string("volume-id=vrep-volume\n"),
                     std::string("vrep-volume")}}) {
        Case c;
        c.name = name;
        c.archive = archive_bytes(saved_state(vrep_info_with_id(id_line)));
        c.expected = 1;
        c.outcome = Case::untouched;
        c.messages = {kHead[0], kHead[1], "Volume [vrep] has volume-id [" + id + "]",
                      "Volume-id [" + id + "] of volume [vrep] is not a UUID"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "volume name that is a path";
        // A volume name holding "/" or ".." is refused first, before even the archive is staged.
        c.volume = "../../etc";
        c.expected = 1;
        c.outcome = Case::untouched;
        c.messages = {"Volume name [../../etc] is not a plain name"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "daemon directory that is a mount point";
        c.daemon_dir_mounted = true;
        c.expected = 1;
        c.outcome = Case::untouched;
        c.messages = {"[/var/lib/glusterd] is not a directory that can be replaced in one rename"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "brick directory on the root file system";
        // /ws/rootdir is private but has no file system of its own, so it lies on the root file
        // system as an unmounted disk would.
        c.bricks = {"node2:/ws/rootdir"};
        c.expected = 1;
        c.outcome = Case::untouched;
        c.messages = with(kHead, {"Brick directory [/ws/rootdir] lies on the root file system: its disk is not "
                                  "mounted"});
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "brick already marked for another volume";
        // 16 raw bytes already on the brick, read as the id of another volume; the brick is
        // refused before the stop.
        c.brick_ids = {
            {"/ws/disk1/vrep", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16)}};
        c.expected = 1;
        c.outcome = Case::untouched;
        c.messages = with(kHead, {"Brick directory [/ws/disk1/vrep] already carries the volume-id of another volume"});
        cases.push_back(c);
    }
    {
        // Read whole: a value too long to be any volume's id is not taken
        // for none.
        Case c;
        c.name = "brick marked with a value longer than an id";
        // 34 characters of kVolrepHex plus 200 'x' make 234 bytes, more than a 16-byte id.
        c.brick_ids = {{"/ws/disk1/vrep", kVolrepHex + std::string(200, 'x')}};
        c.expected = 1;
        c.outcome = Case::untouched;
        c.messages = with(kHead, {"Brick directory [/ws/disk1/vrep] already carries the volume-id of another volume"});
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "identity file too big to be one";
        // 70 KiB is too big for an identity file, so it is refused right after staging.
        c.this_node = std::string(70 * 1024, 'x');
        c.expected = 1;
        c.outcome = Case::untouched;
        c.messages = {kHead[0],
                      "Failed to keep this node's identity [/var/lib/glusterd/glusterd.info]: "
                      "[/var/lib/glusterd/glusterd.info] is not a small regular file"};
        cases.push_back(c);
    }
    {
        auto entries = saved_state(kVrepInfo);
        // Read as text from d3, a stays inside: b/.. cancels, then three ".." lead to
        // var/lib/glusterd/tmp. With b resolved to d1 first, the four ".." climb through
        // var/lib/glusterd, var/lib and var to /, giving /tmp.
        entries.push_back({Entry::dir, "var/lib/glusterd/d1/d2/d3/", "", 0755});
        entries.push_back({Entry::symlink, "var/lib/glusterd/d1/d2/d3/b", "../.."});
        entries.push_back({Entry::symlink, "var/lib/glusterd/d1/d2/d3/a", "b/../../../../tmp"});
        entries.push_back({Entry::symlink, "var/lib/glusterd/hooks", "d1/d2/d3/a"});
        Case c =
            refused("chained symlinks leading to /tmp", "symlink leaving the directory [var/lib/glusterd/d1/d2/d3/a]");
        c.archive = archive_bytes(entries);
        cases.push_back(c);
    }
    {
        auto entries = saved_state(kVrepInfo);
        // hooks and hooks2 point at each other, so resolving either never ends.
        entries.push_back({Entry::symlink, "var/lib/glusterd/hooks", "hooks2"});
        entries.push_back({Entry::symlink, "var/lib/glusterd/hooks2", "hooks"});
        Case c = refused("symlink loop", "symlink loop [var/lib/glusterd/hooks]");
        c.archive = archive_bytes(entries);
        cases.push_back(c);
    }
    {
        auto entries = saved_state(kVrepInfo);
        // The info entry (index 4) becomes an absolute link to /dev/zero, which a read would never
        // finish.
        entries[4] = {Entry::symlink, "var/lib/glusterd/vols/vrep/info", "/dev/zero"};
        Case c = refused("info file a symlink to /dev/zero",
                         "symlink leaving the directory [var/lib/glusterd/vols/vrep/info]");
        c.archive = archive_bytes(entries);
        cases.push_back(c);
    }
    {
        auto entries = saved_state(kVrepInfo);
        // A FIFO entry is none of the three kinds allowed, so a read cannot block on it.
        entries[4] = {Entry::fifo, "var/lib/glusterd/vols/vrep/info", ""};
        Case c = refused("info file a FIFO",
                         "entry that is neither a file, a directory nor a link [var/lib/glusterd/vols/vrep/info]");
        c.archive = archive_bytes(entries);
        cases.push_back(c);
    }
    // An archive without the info file takes the live one, which is read
    // as carefully.
    for (const auto& [kind, why] :
         {std::pair{"fifo", "[/var/lib/glusterd/vols/vrep/info] is not a small regular file"},
          std::pair{"zero", "cannot open [/var/lib/glusterd/vols/vrep/info]: Too many levels of symbolic links"}}) {
        auto entries = saved_state(kVrepInfo);
        entries.erase(entries.begin() + 4);
        Case c;
        c.name = kind;
        c.archive = archive_bytes(entries);
        c.live_info = kind;
        c.expected = 1;
        c.outcome = Case::untouched;
        c.messages = {kHead[0], kHead[1], "Failed to get volune-id from volume name [vrep]",
                      std::string("Volume info refused: ") + why};
        cases.push_back(c);
    }
    {
        Case c;
        // The tmpfs on ss_brick would stay behind when the directory is renamed, so the call
        // refuses before the stop.
        c.name = "a file system mounted in the daemon directory";
        c.shared_storage = Case::mounted;
        c.expected = 1;
        c.outcome = Case::untouched;
        c.messages = {
            "[/var/lib/glusterd] holds the mount point [/var/lib/glusterd/ss_brick], which a rename would "
            "not move"};
        cases.push_back(c);
    }
    for (const auto& c : cases) run_case(c);
}

// A stop that fails may have stopped the daemon all the same: it is asked,
// and started again unless it runs.
TEST(ReplaceNode, FailedStopLeavesTheDaemonRunning) {
    // A failed stop is followed by a status query. Not running, or a status that cannot be told
    // (4), leads to a start; a running daemon is left alone. Each case returns 1 with the
    // directory unchanged.
    const std::string stop_failure =
        "Failed to stop glusterd service using command  [service glusterd stop] error [stop: timed out\n]";
    std::vector<Case> cases;
    for (const auto& [name, status, messages, commands] :
         {std::tuple{"stop fails, glusterd stopped anyway", kNotRunning, Strings{stop_failure, kStartedAgain},
                     Strings{"service glusterd status", "service glusterd start"}},
          std::tuple{"stop fails, glusterd still runs", kRunning,
                     Strings{stop_failure, "The glusterd service still runs after the failed stop"},
                     Strings{"service glusterd status"}},
          std::tuple{
              "stop fails, its state cannot be told", ScriptedResponse{4, "", ""},
              Strings{stop_failure, "Cannot tell whether glusterd runs: command [service glusterd status] returned [4]",
                      kStartedAgain},
              Strings{"service glusterd status", "service glusterd start"}}}) {
        Case c;
        c.name = name;
        c.answers = {{"service glusterd stop", {ScriptedResponse{1, "", "stop: timed out\n"}}},
                     {"service glusterd status", {status}}};
        c.expected = 1;
        c.outcome = Case::untouched;
        c.commands = with({"service glusterd stop"}, commands);
        c.messages = with(kHead, messages);
        cases.push_back(c);
    }
    for (const auto& c : cases) run_case(c);
}

// Failures after the stop: the old directory goes back and the daemon is
// started again; after a successful start nothing is undone.
TEST(ReplaceNode, FailuresAfterTheStop) {
    const ScriptedResponse start_failed{1, "", "glusterd: bad volfile\n"};
    const std::string start_failure =
        "Failed to start glusterd service using command  [service glusterd start] error [glusterd: bad volfile\n]";
    std::vector<Case> cases;
    {
        Case c;
        c.name = "second of three bricks cannot be marked";
        // Bricks are marked in order. b fails, so c is never marked, the directory goes back and
        // the daemon starts again; only a keeps its .glusterfs.
        c.bricks = {"node2:/ws/disk1/a", "node2:/ws/disk1/b", "node2:/ws/disk1/c"};
        c.answers = {{"^setfattr .* /ws/disk1/b$", {ScriptedResponse{1, "", "setfattr: Operation not supported\n"}}}};
        c.expected = 1;
        c.outcome = Case::untouched;
        c.commands = {"service glusterd stop", setfattr("/ws/disk1/a"), setfattr("/ws/disk1/b"),
                      "service glusterd start"};
        c.messages = with(kHead, {kStopped, kInPlace,
                                  "Failed set extened attribute trusted.glusterfs.volume-id on path [/ws/disk1/b]",
                                  kPutBack, kStartedAgain});
        c.made = {"/ws/disk1/a"};
        cases.push_back(c);
    }
    // Every start-failure case begins this way: the stop, the failed start, then the status query
    // deciding what follows.
    const Strings start_failed_then = {"service glusterd stop", "service glusterd start", "service glusterd status"};
    {
        Case c;
        c.name = "start fails: the previous directory starts";
        c.set_volume_id = false;
        // The first start fails; the start after the old directory is put back succeeds.
        c.answers = {{"service glusterd start", {start_failed, ScriptedResponse{}}}};
        c.expected = 1;
        c.outcome = Case::untouched;
        c.commands = with(start_failed_then, {"service glusterd start"});
        c.messages = with(kHead, {kStopped, kInPlace, start_failure, kPutBack, kStartedAgain});
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "start fails twice";
        c.set_volume_id = false;
        // The second start fails too, so the last message is that failure rather than
        // kStartedAgain.
        c.answers = {{"service glusterd start", {start_failed, start_failed}}};
        c.expected = 1;
        c.outcome = Case::untouched;
        c.commands = with(start_failed_then, {"service glusterd start"});
        c.messages = with(kHead, {kStopped, kInPlace, start_failure, kPutBack, start_failure});
        cases.push_back(c);
    }
    {
        Case c;
        // The shared-storage brick was moved into the new directory and must move back with the
        // same inodes, which the checks in run_case compare.
        c.name = "start fails with the shared-storage brick moved in: it moves back";
        c.set_volume_id = false;
        c.shared_storage = Case::directory;
        c.answers = {{"service glusterd start", {start_failed, ScriptedResponse{}}}};
        c.expected = 1;
        c.outcome = Case::untouched;
        c.commands = with(start_failed_then, {"service glusterd start"});
        c.messages = with(kHead, {kStopped, kInPlace, start_failure, kPutBack, kStartedAgain});
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "start fails, yet glusterd runs: nothing is exchanged under it";
        c.set_volume_id = false;
        // Status 0 after the failed start means the daemon runs on the new directory, so nothing
        // is exchanged and the previous directory is kept beside it; groups/ has already moved
        // into the new one.
        c.answers = {{"service glusterd start", {start_failed}}, {"service glusterd status", {kRunning}}};
        c.expected = 1;
        c.kept = Case::without_groups;
        c.commands = start_failed_then;
        c.messages =
            with(kHead, {kStopped, kInPlace, start_failure,
                         "The glusterd service runs on the new [/var/lib/glusterd] although its start failed", kKept});
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "start fails and its state cannot be told: no exchange, started again";
        c.set_volume_id = false;
        // 124 cannot be read as running or stopped: the directories are not exchanged, the
        // previous one is kept, and the daemon is started again.
        c.answers = {{"service glusterd start", {start_failed, ScriptedResponse{}}},
                     {"service glusterd status", {ScriptedResponse{124, "", ""}}}};
        c.expected = 1;
        c.kept = Case::without_groups;
        c.commands = with(start_failed_then, {"service glusterd start"});
        c.messages = with(kHead, {kStopped, kInPlace, start_failure,
                                  "Cannot tell whether glusterd runs: command [service glusterd status] returned [124]",
                                  kKept, kStartedAgain});
        cases.push_back(c);
    }
    {
        // Something mounted on the daemon directory while the daemon failed
        // to start: the old one cannot come back and is kept.
        Case c;
        c.name = "the previous directory cannot be put back";
        c.set_volume_id = false;
        c.answers = {{"service glusterd start", {start_failed, ScriptedResponse{}}}};
        c.effect_on = "service glusterd start";
        // The bind mount is made while the first start runs, so /var/lib/glusterd becomes a mount
        // point and the exchange back fails with EBUSY.
        c.effect = [] { ASSERT_EQ(::mount("/var/lib/glusterd", "/var/lib/glusterd", nullptr, MS_BIND, nullptr), 0); };
        c.expected = 1;
        c.kept = Case::without_groups;
        c.commands = with(start_failed_then, {"service glusterd start"});
        c.messages = with(kHead, {kStopped, kInPlace, start_failure,
                                  "Failed to put the previous [/var/lib/glusterd] back: cannot exchange [<staged>] "
                                  "with [/var/lib/glusterd]: Device or resource busy",
                                  kKept, kStartedAgain});
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "bricks come online at the third look";
        c.set_volume_id = false;
        // With the brick on node3, node1 and node2 are the ones asked. Three status answers mean
        // three looks with a sleep between each pair, so two sleeps.
        c.bricks = {"node3:/ws/disk1/vrep"};
        c.answers = {{"gluster volume status vrep",
                      {gluster10::capture("glusterd_down_volume_status_vrep"),
                       gluster10::capture("volume_status_vrep_brick_down"), gluster10::capture("volume_status_vrep")}}};
        c.commands = {"service glusterd stop",      "service glusterd start",     kVolsize,
                      "gluster volume status vrep", "gluster volume status vrep", "gluster volume status vrep",
                      "gluster volume heal vrep"};
        c.messages = with(kHead, {kStopped, kInPlace, kStarted,
                                  "Bricks [node3:/ws/disk1/vrep] of volume [vrep] online after [<t>] s"});
        c.sleeps = {1000, 1000};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "bricks never online";
        c.set_volume_id = false;
        c.bricks = {"node3:/ws/disk1/vrep"};
        // The single answer repeats on every look. After 120 looks and the 119 sleeps between them
        // the wait gives up, returns 1 and skips the heal; the previous directory is kept.
        c.answers = {{"gluster volume status vrep", {gluster10::capture("volume_status_vrep_brick_down")}}};
        c.expected = 1;
        c.commands = {"service glusterd stop", "service glusterd start", kVolsize};
        for (int i = 0; i < 120; ++i) c.commands.push_back("gluster volume status vrep");
        c.messages = with(kHead, {kStopped, kInPlace, kStarted,
                                  "Bricks [node3:/ws/disk1/vrep] of volume [vrep] not online after [<t>] s (command "
                                  "[gluster volume status vrep])",
                                  kKept});
        c.sleeps = std::vector<unsigned int>(119, 1000);
        c.kept = Case::without_groups;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "self-heal daemon never online";
        c.set_volume_id = false;
        // The bricks are online but the local self-heal row stays N, so the wait runs the same 120
        // looks and 119 sleeps and gives up.
        c.answers = {{"gluster volume status vrep", {status_with_self_heal_down()}}};
        c.expected = 1;
        c.commands = {"service glusterd stop", "service glusterd start", kVolsize};
        for (int i = 0; i < 120; ++i) c.commands.push_back("gluster volume status vrep");
        c.messages = with(kHead, {kStopped, kInPlace, kStarted,
                                  "Self-heal daemon of volume [vrep] not online on this node after [<t>] s (command "
                                  "[gluster volume status vrep])",
                                  kKept});
        c.sleeps = std::vector<unsigned int>(119, 1000);
        c.kept = Case::without_groups;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "self-heal daemon online at the second look";
        // The first look sees the self-heal daemon down and the second sees it online, so one
        // sleep between them.
        c.set_volume_id = false;
        c.answers = {
            {"gluster volume status vrep", {status_with_self_heal_down(), gluster10::capture("volume_status_vrep")}}};
        c.commands = {"service glusterd stop",      "service glusterd start",     kVolsize,
                      "gluster volume status vrep", "gluster volume status vrep", "gluster volume heal vrep"};
        c.messages = with(kHead, {kStopped, kInPlace, kStarted, kOnline});
        c.sleeps = {1000};
        cases.push_back(c);
    }
    {
        // Distribute volumes have no self-heal daemon to wait for.
        Case c;
        c.name = "distribute volume: no self-heal daemon waited for";
        c.set_volume_id = false;
        c.info = std::regex_replace(kVrepInfo, std::regex("^type=2\n"), "type=0\n");
        // The default archive was built from kVrepInfo, so it must be rebuilt from the changed
        // info.
        c.archive = archive_bytes(saved_state(c.info));
        c.answers = {{"gluster volume status vrep", {status_with_self_heal_down()}}};
        c.commands = {"service glusterd stop", "service glusterd start", kVolsize, "gluster volume status vrep",
                      "gluster volume heal vrep"};
        c.messages = with(kHead, {kStopped, kInPlace, kStarted, kOnline});
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "heal refused";
        c.set_volume_id = false;
        // The heal runs after the bricks are online, so its failure returns 1 but undoes nothing,
        // and the previous directory is removed.
        const auto refused = gluster10::capture("volume_heal_vrep_just_restarted");
        c.answers = {{"gluster volume heal vrep", {refused}}};
        c.expected = 1;
        c.commands = {"service glusterd stop", "service glusterd start", kVolsize, "gluster volume status vrep",
                      "gluster volume heal vrep"};
        c.messages = with(
            kHead, {kStopped, kInPlace, kStarted, kOnline,
                    "Failed to start healing using command  [gluster volume heal vrep] error [" + refused.err + "]"});
        cases.push_back(c);
    }
    for (const auto& c : cases) run_case(c);
}

TEST(ReplaceNode, OrdinaryVariations) {
    const Strings tail = {"service glusterd start", kVolsize, "gluster volume status vrep", "gluster volume heal vrep"};
    std::vector<Case> cases;
    {
        Case c;
        c.name = "volume identity not wanted: no brick is marked";
        c.set_volume_id = false;
        c.commands = with({"service glusterd stop"}, tail);
        c.messages = with(kHead, {kStopped, kInPlace, kStarted, kOnline});
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "no identity on this node: the archive's stays";
        // Without this node's identity the archive's is kept, so the "Kept this node's identity"
        // message (kHead[1]) is missing.
        c.this_node = "";
        c.set_volume_id = false;
        c.commands = with({"service glusterd stop"}, tail);
        c.messages = {kHead[0], kHead[2], kStopped, kInPlace, kStarted, kOnline};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "volume-size fix fails: goes on";
        c.set_volume_id = false;
        // The volume-size fix exits with 1, yet the procedure goes on and returns 0.
        c.answers = {{kVolsize, {ScriptedResponse{1, "", ""}}}};
        c.commands = with({"service glusterd stop"}, tail);
        c.messages = with(kHead, {kStopped, kInPlace, kStarted, kOnline});
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "brick already marked with this volume's id keeps it";
        // The brick already carries the 16 bytes the procedure would set, so no setfattr runs;
        // .glusterfs is still made.
        c.brick_ids = {
            {"/ws/disk1/vrep", std::string("\x75\xc8\xfe\x23\xc2\x81\x41\x90\x8a\x6c\x40\x03\x1b\xcc\x3b\x52", 16)}};
        c.commands = with({"service glusterd stop"}, tail);
        c.messages = with(kHead, {kStopped, kInPlace, kStarted, kOnline});
        c.made = {"/ws/disk1/vrep"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "brick with an empty volume-id is marked";
        // An empty value counts as no mark, so the brick is marked.
        c.brick_ids = {{"/ws/disk1/vrep", ""}};
        c.commands = with({"service glusterd stop", setfattr("/ws/disk1/vrep")}, tail);
        c.messages = with(kHead, {kStopped, kInPlace, kStarted, kOnline});
        c.made = {"/ws/disk1/vrep"};
        cases.push_back(c);
    }
    {
        // Mounted in the previous directory after the checks: its removal
        // leaves the mount and what it holds.
        Case c;
        c.name = "a file system mounted in the previous directory is never emptied";
        c.set_volume_id = false;
        c.effect_on = "service glusterd start";
        // At the start, the previous directory sits staged under the glusterd.zqrestore. name. A
        // tmpfs mounted in its peers/ is then neither emptied nor removed; the call still returns
        // 0.
        c.effect = [] {
            const Strings staged = entries_with_prefix("/var/lib", "glusterd.zqrestore.");
            ASSERT_EQ(staged.size(), 1u);
            const std::string peers = "/var/lib/" + staged[0] + "/peers";
            ASSERT_TRUE(private_root::make_dirs(peers));
            ASSERT_EQ(::mount("late", peers.c_str(), "tmpfs", 0, "mode=0755"), 0);
            std::ofstream(peers + "/data") << "mounted data\n";
        };
        c.kept = Case::mount_in_peers;
        c.commands = with({"service glusterd stop"}, tail);
        c.messages = with(kHead, {kStopped, kInPlace, kStarted, kOnline,
                                  "Failed to remove the previous [/var/lib/glusterd] from [<staged>]: [<staged>/peers] "
                                  "is a mount point: left in place"});
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "shared-storage brick in the daemon directory moves with its volume id and hard links";
        c.set_volume_id = false;
        c.shared_storage = Case::directory;
        c.commands = with({"service glusterd stop"}, tail);
        c.messages = with(kHead, {kStopped, kInPlace, kStarted, kOnline});
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "two bricks, one named with a blank";
        c.bricks = {kBrick, "node2:/ws/disk1/my brick"};
        c.answers = {{"gluster volume status vrep", {status_with_my_brick()}}};
        c.commands =
            with({"service glusterd stop", setfattr("/ws/disk1/vrep"), setfattr("'/ws/disk1/my brick'")}, tail);
        c.messages = with(kHead, {kStopped, kInPlace, kStarted,
                                  "Bricks [node2:/ws/disk1/vrep,node2:/ws/disk1/my brick] of volume [vrep] online "
                                  "after [<t>] s"});
        c.made = {"/ws/disk1/vrep", "/ws/disk1/my brick"};
        cases.push_back(c);
    }
    for (const auto& c : cases) run_case(c);
}

// A brick without a colon throws ZqException before any command runs or any file changes.
TEST(ReplaceNode, BrickNameWithoutAColonThrowsBeforeAnything) {
    const int rc = private_root::run({"/var/lib/glusterd"}, [&] {
        std::ofstream(kArchive, std::ios::binary) << archive_bytes(saved_state(kVrepInfo));
        PoolFakes fakes;
        glfs_admin admin;
        EXPECT_THROW(admin.replace_node_in_volume("vrep", "", "", {kBrick, "no-colon"}, true, kArchive), ZqException);
        EXPECT_EQ(fakes.runner.commands(), Strings{});
    });
    if (rc == private_root::kUnavailable) GTEST_SKIP() << private_root::kNoPrivateRoot;
    EXPECT_EQ(rc, 0);
}
