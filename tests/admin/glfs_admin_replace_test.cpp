// glfs_admin node replacement, step by step: the daemon stopped, the node's
// identity file kept aside in a private directory, the metadata archive
// unpacked over "/", the identity put back, the volume identity read from
// the unpacked info file and put on the bricks as 16 raw bytes, the daemon
// started, the volume size fixed, the 15 s wait, the heal.
//
// Each case runs in a private root (see private_root.h): the archive really
// is unpacked over that root's "/", and the info file is read there. Every
// command is scripted.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "glfs_admin.h"
#include "private_root.h"
#include "support/admin_test_support.h"
#include "support/zq_expect.h"

namespace {

using admin_test::PoolFakes;
using zqhost::testing::ScriptedResponse;

using Strings = std::vector<std::string>;

const char* const kTag = "glfs_admin::replace_node_in_volume";
const std::string kArchive = "/tmp/node2-metadata.tar";
const std::string kVolrepId = "75c8fe23-c281-4190-8a6c-40031bcc3b52";  // of the captured vrep
const std::string kVolrepHex = "0x75c8fe23c28141908a6c40031bcc3b52";
const char* const kSavedDir = "/tmp/zqglusterd\\.[A-Za-z0-9]{6}";
const char* const kVolsize = "/opt/tessellan/Spoolward/zqavahi.py fix_gluster_volsize";

std::string getfattr(const std::string& dir) {
    return "getfattr -n trusted.glusterfs.volume-id " + dir +
           " 2>/dev/null | grep trusted.glusterfs.volume-id | cut -d '=' -f 2";
}
std::string setfattr(const std::string& dir) {
    return "setfattr -n trusted.glusterfs.volume-id -v " + kVolrepHex + " " + dir;
}

// A tar archive (as bytes) of the given files, named without a leading "/"
// and without directory entries, so that unpacking it over "/" adds files
// and changes no existing directory.
std::string make_archive(const std::vector<std::pair<std::string, std::string>>& files) {
    zqhost::testing::TempDir staging;
    std::string names;
    for (const auto& [name, text] : files) {
        const std::string path = staging.file(name);
        EXPECT_EQ(std::system(("mkdir -p \"$(dirname " + path + ")\"").c_str()), 0);
        std::ofstream(path, std::ios::binary) << text;
        names += " '" + name + "'";
    }
    const std::string tar = staging.file("out.tar");
    EXPECT_EQ(std::system(("tar -cf " + tar + " -C " + staging.path() + names).c_str()), 0);
    return admin_test::read_file(tar);
}

std::string vrep_info_with_id(const std::string& id_line) {
    std::string info = admin_test::read_file(admin_test::captured_file("vols_vrep_info"));
    return std::regex_replace(info, std::regex("volume-id=[^\n]*\n"), id_line);
}

// The directories in /tmp the procedure may have made for the identity file.
Strings saved_directories() {
    Strings names;
    if (DIR* dir = ::opendir("/tmp")) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name).starts_with("zqglusterd.")) names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// What a case changes in the successful run.
struct Case {
    const char* name;
    std::string archive;  // bytes; "" means no archive file at all
    Strings bricks = {"node2:/ws/disk1/vrep", "node2:/ws/disk1/my brick"};
    bool set_volume_id = true;
    std::vector<std::pair<std::string, ScriptedResponse>> answers;  // exact command or regex (^...) -> answer
    int expected = 0;
    Strings commands;  // with the saved directory written as <saved>
    Strings messages;  // of the procedure's tag, <saved> likewise
    std::vector<unsigned int> sleeps = {15000};
    bool copy_kept = true;
    bool disks_mounted = true;  // the brick directories exist
    Strings made;               // brick directories that must end with their ".glusterfs"
};

std::string stop_failed() {
    return "Failed to stop glusterd service using command  [service glusterd stop] error [stop: no such service\n]";
}

// Runs one case in a private root and checks commands, messages, sleeps and
// what is left in /tmp.
void run_case(const Case& c) {
    const ScriptedResponse heal = admin_test::captured("volume_heal_vrep");
    const int rc = private_root::run({"/var/lib/glusterd", "/ws/disk1"}, [&] {
        if (!c.archive.empty()) std::ofstream(kArchive, std::ios::binary) << c.archive;
        if (c.disks_mounted)
            for (const std::string& brick : c.bricks) ::mkdir(brick.substr(brick.find(':') + 1).c_str(), 0755);
        PoolFakes fakes;
        fakes.runner.on_exact("service glusterd stop", ScriptedResponse{});
        fakes.runner.on_regex(std::string("^cp -f /var/lib/glusterd/glusterd.info ") + kSavedDir + "$",
                              ScriptedResponse{});
        fakes.runner.on_regex(std::string("^cp -f ") + kSavedDir + "/glusterd.info /var/lib/glusterd$",
                              ScriptedResponse{});
        fakes.runner.on_regex("^getfattr ", ScriptedResponse{});
        fakes.runner.on_regex("^setfattr ", ScriptedResponse{});
        fakes.runner.on_exact("service glusterd start", ScriptedResponse{});
        fakes.runner.on_exact(kVolsize, ScriptedResponse{});
        fakes.runner.on_exact("gluster volume heal vrep", heal);
        for (const auto& [command, answer] : c.answers) {
            if (command.starts_with("^"))
                fakes.runner.on_regex(command, answer);
            else
                fakes.runner.on_exact(command, answer);
        }
        glfs_admin admin;

        EXPECT_EQ(admin.replace_node_in_volume("vrep", "ignored", "ignored too",
                                               std::list<std::string>(c.bricks.begin(), c.bricks.end()),
                                               c.set_volume_id, kArchive),
                  c.expected)
            << c.name;

        // The saved directory is random: written as <saved> in the case.
        std::string saved;
        for (const auto& command : fakes.runner.commands()) {
            std::smatch m;
            if (std::regex_search(command, m, std::regex(kSavedDir))) saved = m.str();
        }
        auto placed = [&](Strings lines) {
            for (auto& line : lines)
                for (std::size_t p; (p = line.find("<saved>")) != std::string::npos;) line.replace(p, 7, saved);
            return lines;
        };
        EXPECT_EQ(fakes.runner.commands(), placed(c.commands)) << c.name;
        EXPECT_EQ(fakes.log.messages_with_tag(kTag), placed(c.messages)) << c.name;
        EXPECT_EQ(fakes.sleeper.sleeps(), c.sleeps) << c.name;
        for (const std::string& brick : c.bricks) {
            const std::string dir = brick.substr(brick.find(':') + 1);
            struct stat st;
            const bool made = ::lstat((dir + "/.glusterfs").c_str(), &st) == 0;
            EXPECT_EQ(made, std::find(c.made.begin(), c.made.end(), dir) != c.made.end()) << c.name << ": " << dir;
            if (made) {
                EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name << ": " << dir;
            }
        }
        if (c.copy_kept) {
            ASSERT_FALSE(saved.empty()) << c.name;
            struct stat st;
            ASSERT_EQ(::lstat(saved.c_str(), &st), 0) << c.name;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
        } else {
            // A directory without its copy is not left behind.
            EXPECT_EQ(saved_directories(), Strings{}) << c.name;
        }
    });
    if (rc == private_root::kUnavailable) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(rc, 0) << c.name << ": the checks in the private root failed (see above)";
}

}  // namespace

// The whole procedure on two bricks: every command and message in order.
TEST(ReplaceNode, FullProcedureMarksTheBricksWithTheIdsBytes) {
    Case c;
    c.name = "full";
    c.archive = make_archive({{"var/lib/glusterd/vols/vrep/info", vrep_info_with_id("volume-id=" + kVolrepId + "\n")},
                              {"var/lib/glusterd/glusterd.info", "UUID=11111111-1111-1111-1111-111111111111\n"}});
    c.commands = {"service glusterd stop",
                  "cp -f /var/lib/glusterd/glusterd.info <saved>",
                  "cp -f <saved>/glusterd.info /var/lib/glusterd",
                  getfattr("/ws/disk1/vrep"),
                  setfattr("/ws/disk1/vrep"),
                  getfattr("'/ws/disk1/my brick'"),
                  setfattr("'/ws/disk1/my brick'"),
                  "service glusterd start",
                  kVolsize,
                  "gluster volume heal vrep"};
    c.messages = {"Successfully stopped the glusterd service",
                  "Saved [/var/lib/glusterd/glusterd.info] as [<saved>/glusterd.info]",
                  "Volume [vrep] has volume-id [" + kVolrepId + "]", "Successfully started  the glusterd service"};
    c.made = {"/ws/disk1/vrep", "/ws/disk1/my brick"};
    run_case(c);
}

TEST(ReplaceNode, StepsAndFailures) {
    const std::string archive =
        make_archive({{"var/lib/glusterd/vols/vrep/info", vrep_info_with_id("volume-id=" + kVolrepId + "\n")}});
    const std::string without_id = make_archive({{"var/lib/glusterd/vols/vrep/info", vrep_info_with_id("")}});
    const std::string text_id =
        make_archive({{"var/lib/glusterd/vols/vrep/info", vrep_info_with_id("volume-id=vrep-volume\n")}});
    const std::string stopped = "Successfully stopped the glusterd service";
    const std::string saved = "Saved [/var/lib/glusterd/glusterd.info] as [<saved>/glusterd.info]";
    const std::string id_read = "Volume [vrep] has volume-id [" + kVolrepId + "]";
    const std::string started = "Successfully started  the glusterd service";
    const Strings head = {"service glusterd stop", "cp -f /var/lib/glusterd/glusterd.info <saved>",
                          "cp -f <saved>/glusterd.info /var/lib/glusterd"};
    auto with = [](Strings a, const Strings& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Strings tail = {"service glusterd start", kVolsize, "gluster volume heal vrep"};

    std::vector<Case> cases;
    {
        Case c;
        c.name = "volume identity not wanted: no brick is looked at";
        c.archive = archive;
        c.set_volume_id = false;
        c.commands = with(head, tail);
        c.messages = {stopped, saved, id_read, started};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "stop fails";
        c.archive = archive;
        c.answers = {{"service glusterd stop", ScriptedResponse{1, "", "stop: no such service\n"}}};
        c.expected = 1;
        c.commands = {"service glusterd stop"};
        c.messages = {stop_failed()};
        c.sleeps = {};
        c.copy_kept = false;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "identity cannot be saved: nothing put back";
        c.archive = archive;
        c.answers = {{std::string("^cp -f /var/lib/glusterd/glusterd.info "),
                      ScriptedResponse{1, "", "cp: cannot stat '/var/lib/glusterd/glusterd.info'\n"}}};
        c.set_volume_id = false;
        c.commands = with({"service glusterd stop", "cp -f /var/lib/glusterd/glusterd.info <saved>"}, tail);
        c.messages = {stopped,
                      "Cmd [cp -f /var/lib/glusterd/glusterd.info <saved>] failed to copy file[/var/lib/glusterd/"
                      "glusterd.info] to /tmp error [cp: cannot stat '/var/lib/glusterd/glusterd.info'\n]",
                      id_read, started};
        c.copy_kept = false;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "archive missing";
        c.commands = {head[0], head[1]};
        c.expected = 1;
        c.messages = {stopped, saved, "Failed to uncompress the metadata at [" + kArchive + "]"};
        c.sleeps = {};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "put-back fails: goes on";
        c.archive = archive;
        c.answers = {{std::string("^cp -f ") + kSavedDir + "/", ScriptedResponse{1, "", "cp: read-only\n"}}};
        c.set_volume_id = false;
        c.commands = with(head, tail);
        c.messages = {stopped, saved,
                      "Cmd [cp -f <saved>/glusterd.info /var/lib/glusterd] failed  error [cp: "
                      "read-only\n]",
                      id_read, started};
        cases.push_back(c);
    }
    for (const auto& [name, bytes] :
         {std::pair{"no identity in the info file", without_id}, std::pair{"identity that is not a UUID", text_id}}) {
        Case c;
        c.name = name;
        c.archive = bytes;
        c.expected = 1;
        c.commands = head;
        const std::string id = bytes == text_id ? "vrep-volume" : "";
        c.messages = {stopped, saved, "Volume [vrep] has volume-id [" + id + "]",
                      "Volume-id [" + id + "] of volume [vrep] is not a UUID",
                      "Failed set extened attribute trusted.glusterfs.volume-id on path [/ws/disk1/vrep]"};
        c.sleeps = {};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "bricks already marked keep their value";
        c.archive = archive;
        c.answers = {{"^getfattr ", ScriptedResponse{0, kVolrepHex + "\n", ""}}};
        c.commands = with(with(head, {getfattr("/ws/disk1/vrep"), getfattr("'/ws/disk1/my brick'")}), tail);
        c.messages = {stopped, saved, id_read, started};
        c.made = {"/ws/disk1/vrep", "/ws/disk1/my brick"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "second of three bricks cannot be marked";
        c.archive = archive;
        c.bricks = {"node2:/ws/disk1/a", "node2:/ws/disk1/b", "node2:/ws/disk1/c"};
        c.answers = {{"^setfattr .* /ws/disk1/b$", ScriptedResponse{1, "", "setfattr: Operation not supported\n"}}};
        c.expected = 1;
        c.commands = with(
            head, {getfattr("/ws/disk1/a"), setfattr("/ws/disk1/a"), getfattr("/ws/disk1/b"), setfattr("/ws/disk1/b")});
        c.messages = {stopped, saved, id_read,
                      "Failed set extened attribute trusted.glusterfs.volume-id on path [/ws/disk1/b]"};
        c.sleeps = {};
        c.made = {"/ws/disk1/a"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "no disk under the brick directory";
        c.archive = archive;
        c.disks_mounted = false;
        c.expected = 1;
        c.commands = with(head, {getfattr("/ws/disk1/vrep"), setfattr("/ws/disk1/vrep")});
        c.messages = {stopped, saved, id_read,
                      "Failed to create [/ws/disk1/vrep/.glusterfs] error [No such file or directory]"};
        c.sleeps = {};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "start fails";
        c.archive = archive;
        c.set_volume_id = false;
        c.answers = {{"service glusterd start", ScriptedResponse{1, "", "glusterd: bad volfile\n"}}};
        c.expected = 1;
        c.commands = with(head, {"service glusterd start"});
        c.messages = {stopped, saved, id_read,
                      "Failed to start glusterd service using command  [service glusterd start] error [glusterd: bad "
                      "volfile\n]"};
        c.sleeps = {};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "volume-size fix fails: goes on";
        c.archive = archive;
        c.set_volume_id = false;
        c.answers = {{kVolsize, ScriptedResponse{1, "", ""}}};
        c.commands = with(head, tail);
        c.messages = {stopped, saved, id_read, started};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "heal refused";
        c.archive = archive;
        c.set_volume_id = false;
        c.answers = {{"gluster volume heal vrep", admin_test::captured("volume_heal_vrep_just_restarted")}};
        c.expected = 1;
        c.commands = with(head, tail);
        const auto refused = admin_test::captured("volume_heal_vrep_just_restarted");
        c.messages = {stopped, saved, id_read, started,
                      "Failed to start healing using command  [gluster volume heal vrep] error [" + refused.err + "]"};
        cases.push_back(c);
    }
    for (const auto& c : cases) run_case(c);
}

TEST(ReplaceNode, BrickNameWithoutAColonThrowsWithTheDaemonStopped) {
    const std::string archive =
        make_archive({{"var/lib/glusterd/vols/vrep/info", vrep_info_with_id("volume-id=" + kVolrepId + "\n")}});
    const int rc = private_root::run({"/var/lib/glusterd"}, [&] {
        std::ofstream(kArchive, std::ios::binary) << archive;
        PoolFakes fakes;
        fakes.runner.on_exact("service glusterd stop", ScriptedResponse{});
        fakes.runner.on_regex("^cp -f ", ScriptedResponse{});
        glfs_admin admin;
        EXPECT_THROW(admin.replace_node_in_volume("vrep", "", "", {"no-colon"}, true, kArchive), ZqException);
        for (const auto& command : fakes.runner.commands()) EXPECT_NE(command, "service glusterd start");
    });
    if (rc == private_root::kUnavailable) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(rc, 0);
}
