// The volume model: records of GlusterFS bricks, subvolumes and volumes, and
// the volume-level `gluster` commands (create, start, stop, sync, options,
// add-brick, replace-brick, reset-brick) run through the host's process
// runner.
//
// glfs_brick and glfs_subvol are plain value records. glfs_volume owns its
// bricks, subvolumes and brick-port map by value and owns its block-device
// manager, which is created on first use and deleted with the volume; a copy
// or an assignment never shares that manager (the copy starts without one).
//
// Thread-safety: none of the classes locks anything. One object is used by
// one thread at a time; different objects may be used from different
// threads at once.
//
// Failures: the command operations throw ZqException (source file
// "glfs_volume", code -1) whose message is the command's standard error;
// daemon and device detection report a status result, as each method says.
// Every variable piece of a command line (names, brick texts, hosts, option
// names and values) goes through zqhost::quote_arg.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "glfs_debug.h"
#include "glfs_export.h"
#include "zqhost/blkdev.h"

// 0 means "not set" in each of the three enumerations and is never printed.
enum glfs_volume_type : unsigned int {
    GLFS_VOL_DISTRIBUTE = 1,            // "Distribute"
    GLFS_VOL_REPLICATE = 2,             // "Replicate", "Distributed-Replicate"
    GLFS_VOL_DISPERSE = 3,              // "Disperse"
    GLFS_VOL_DISTRIBUTED_DISPERSE = 4,  // "Distributed-Disperse"
};

enum glfs_volume_status : unsigned int {
    GLFS_VOL_STARTED = 1,  // "Started"
    GLFS_VOL_STOPPED = 2,  // "Stopped", "Created" (never started)
};

enum glfs_transport_type : unsigned int {
    GLFS_TRANSPORT_TCP = 1,   // "tcp"
    GLFS_TRANSPORT_RDMA = 2,  // "rdma"
};

// One brick: host:/path plus what the node reports about it at run time.
// A count of pending heal entries and whether it could be read at all.
struct glfs_heal_count {
    bool known = false;                     // false: the read failed; `count` says nothing
    unsigned int count = 0;                 // summed over the bricks that gave a count
    unsigned int bricks_without_count = 0;  // bricks that gave none (down)
    std::string reason;                     // why `known` is false
};

class GLFS_API glfs_brick {
public:
    // Empty host and path, state 1. Logs nothing.
    glfs_brick();
    // Host and path as given, state 1.
    glfs_brick(std::string host, std::string path);
    // Splits "host:/path" at its first colon (both parts trimmed). Throws
    // ZqException "Failed to parse brick path <text>" when there is no colon.
    explicit glfs_brick(std::string brick_path);
    glfs_brick(const glfs_brick&) = default;  // the log is re-initialised
    glfs_brick& operator=(const glfs_brick&) = default;
    ~glfs_brick();

    // Resets the run-time fields (state 0, port 0, offline, no device data);
    // host, path and log stay. Returns 0.
    int init();

    // "host:path".
    std::string get_brick_path() const;
    std::string get_host_name() const { return m_hostName; }
    std::string get_mnt_path() const { return m_mntPath; }

    void set_port_num(unsigned int port) { m_port = port; }
    void set_is_online(bool online) { m_isOnline = online; }
    void set_file_system(std::string fs) { m_fileSystem = std::move(fs); }
    void set_blk_dev(std::string dev) { m_blkDev = std::move(dev); }
    void set_mount_options(std::string options) { m_mountOptions = std::move(options); }

    unsigned int get_state() const { return m_state; }
    unsigned int get_port_num() const { return m_port; }
    bool get_is_online() const { return m_isOnline; }
    unsigned int get_pid() const { return m_pid; }
    std::string get_file_system() const { return m_fileSystem; }
    std::string get_blk_dev() const { return m_blkDev; }
    std::string get_mount_options() const { return m_mountOptions; }

    // Splits "host:/path": host is the text before the first colon, path the
    // text from the first '/' of the whole text on, both trimmed. 0 on
    // success; -2 when there is no colon (outputs untouched) or no slash
    // (host already set).
    static int parse_brick_path(std::string brick_path, std::string& host, std::string& path);

    // Thirteen lines at level 0, tag "glfs_brick::log_info".
    void log_info();
    // The brick's run-time details on standard output.
    void display_info();

private:
    std::string m_hostName;
    std::string m_mntPath;
    unsigned int m_state = 1;
    unsigned int m_port = 0;
    bool m_isOnline = false;
    unsigned int m_pid = 0;
    std::string m_fileSystem;
    std::string m_blkDev;
    std::string m_mountOptions;
    std::string m_capacity;
    std::string m_freeSpace;
    unsigned long long m_totalInodes = 0;
    unsigned long long m_freeInodes = 0;
    glfs_debug m_log;
};

// One subvolume (replica or disperse set): its translator name and the
// names (host:/path) of its bricks in the order added.
class GLFS_API glfs_subvol {
public:
    glfs_subvol() = default;
    // Logs "Sub volume [name]" at level 0.
    glfs_subvol(std::string name, std::string second);
    glfs_subvol(const glfs_subvol&) = default;
    glfs_subvol& operator=(const glfs_subvol&) = default;
    ~glfs_subvol() = default;

    void set_subvol_name(std::string name) { m_name = std::move(name); }
    void add_brick(std::string brick) { m_bricks.push_back(std::move(brick)); }
    void add_bricks(std::list<std::string> bricks);

    std::string get_subvol_name() const { return m_name; }
    const std::list<std::string>& get_bricks() const { return m_bricks; }

private:
    std::string m_name;
    std::string m_second;  // carried with the record; nothing reads it
    std::list<std::string> m_bricks;
    glfs_debug m_log;
};

// One GlusterFS volume: its description, bricks and subvolumes, and the
// volume-level commands.
class GLFS_API glfs_volume {
public:
    // Everything empty, zero or not set. Logs nothing.
    glfs_volume();
    // Name, ID and type; the factors are preset by type (replicate: 2 copies,
    // disperse: 3 bricks with redundancy 1) and logged at level 0.
    glfs_volume(std::string name, std::string id, glfs_volume_type type);
    // Copies every field except the block-device manager: the copy starts
    // without one (an assigned-to volume drops its own) and allocates its
    // own when it needs one.
    glfs_volume(const glfs_volume& other);
    glfs_volume& operator=(const glfs_volume& other);
    // Deletes the block-device manager.
    ~glfs_volume();

    // ---- record and descriptors ---------------------------------------------
    void set_vol_name(std::string name) { m_volName = std::move(name); }
    void set_vol_id(std::string id) { m_volId = std::move(id); }
    void set_vol_type(glfs_volume_type type) { m_volType = type; }
    void set_vol_status(glfs_volume_status status) { m_volStatus = status; }
    void set_transport_type(glfs_transport_type type) { m_transportType = type; }
    void set_num_bricks(unsigned int count) { m_numBricks = count; }
    void set_dispersion_factor(unsigned int factor) { m_dispersionFactor = factor; }
    void set_redundancy_factor(unsigned int factor) { m_redundancyFactor = factor; }
    void set_replication_factor(unsigned int factor) { m_replicationFactor = factor; }
    void set_brick_count_desc(std::string desc) { m_brickCountDesc = std::move(desc); }
    std::string get_vol_name() const { return m_volName; }

    std::string get_vol_id() const { return m_volId; }
    glfs_volume_type get_vol_type() const { return m_volType; }
    glfs_volume_status get_vol_status() const { return m_volStatus; }
    glfs_transport_type get_transport_type() const { return m_transportType; }
    unsigned int get_dispersion_factor() const { return m_dispersionFactor; }
    unsigned int get_redundancy_factor() const { return m_redundancyFactor; }
    unsigned int get_replication_factor() const { return m_replicationFactor; }
    unsigned int get_distribution_factor() const { return m_distributionFactor; }
    std::string get_brick_count_desc() const { return m_brickCountDesc; }
    unsigned int get_vol_state() const { return m_volState; }

    // Logs the count at level 0 and returns it.
    unsigned int get_num_bricks();

    // The value whose `gluster` text equals `text` exactly; throws
    // ZqException for any other text.
    static glfs_volume_type string_to_glfs_volume_type(std::string text);
    static glfs_volume_status string_to_glfs_volume_status(std::string text);
    static glfs_transport_type string_to_glfs_transport_type(std::string text);

    // Runs every check of the volume's type, logging each failure; true when
    // none failed. A distributed-disperse volume is checked as a disperse one.
    bool validate_params();
    // Decodes the "Number of Bricks" descriptor into the factors: replicate
    // "2 x 3 = 6" (distribution 2, replication 3; an arbiter set
    // "1 x (2 + 1) = 3" has replication 3), disperse "2 x (4 + 2) = 12"
    // (distribution 2, dispersion 6, redundancy 2). 0, or throws ZqException naming
    // the missing delimiter (factors decoded before it keep their values).
    int extract_volume_factors();

    void log_info();
    void display_info();

    // ---- creation and lifecycle (0, or throws ZqException) ------------------
    // Validates, creates by type (distributed-disperse as disperse) and
    // starts the volume.
    int create_volume();
    // The same without the start: the volume exists, stopped, so options
    // can be set before any client may mount it.
    int create_volume_stopped();
    int create_distributed_volume();
    int create_replication_volume();
    int create_disperse_volume();
    int start_volume();
    // Stop and sync answer gluster's confirmation question ("--mode=script"):
    // left unanswered, gluster would do nothing and still exit 0.
    int stop_volume();
    int sync_volume(std::string host);
    int set_volume_tunable_param(std::string param, std::string value);

    // The bricks in node-balanced order, each preceded by a blank and quoted
    // for the shell: hosts in ascending byte order, one brick per host per
    // pass, so each run of dispersion-factor bricks spans the nodes. Bricks
    // beyond a whole number of disperse sets are left out; with a dispersion
    // factor of 0 every brick is kept. Throws ZqException when the hosts and
    // bricks cannot form one disperse set. Does not change `bricks`.
    std::string create_sorted_brick_list(std::list<glfs_brick>& bricks);

    // ---- brick membership and runtime ---------------------------------------
    // Appends a copy of `brick` and counts it. With `detect` (and not `live`)
    // a brick on this node first gets its port, online flag and device
    // details filled in, in the caller's object too. Returns 0.
    int add_brick(glfs_brick& brick, bool live, bool detect);
    // "gluster volume add-brick" of `bricks` (node-balanced) to the running
    // volume; `count` is the new replica count of a replicate volume. The
    // record's brick list is not changed. 0, or throws ZqException.
    int add_bricks(unsigned int count, std::list<std::string>& bricks);
    // Replaces the contents of `out` with the volume's bricks. Returns 0.
    int get_brick_list(std::list<glfs_brick>& out);
    // 1 when the volume holds `brick`, also when written with another name or
    // the address of the same node; 0 otherwise (also for a text that does not
    // parse or a host that does not resolve).
    int is_brick_present(std::string brick);
    // Appends a subvolume named `name` with `bricks`. Returns 0.
    int add_subvol(std::string name, std::list<std::string>& bricks);
    // Replaces the contents of `out` with the volume's subvolumes. Returns 0.
    int get_volume_map(std::list<glfs_subvol>& out);
    // Neither changes the record's brick list. 0, or throws ZqException.
    int replace_brick(std::string old_brick, std::string new_brick);
    // "reset-brick ... start" stops the brick's process; when the commit
    // then fails, "gluster volume start <name> force" brings the brick back
    // before the commit's error is thrown.
    int reset_brick(const std::string& brick);

    // Reads this node's brick server processes (root's glusterfsd processes,
    // "ps -ww -C glusterfsd -o uid=,pid=,args=") into the brick-port map, once
    // per object. 0 (also when no brick server runs), or the command's
    // non-zero result (a later call then tries again).
    int detect_brick_daemons();
    // Port recorded for the brick directory `dir`; 0 when none.
    unsigned int get_brick_port(std::string dir);
    // Fills port, online flag, block device, file system and mount options of
    // `brick`. 0, or the non-zero result of the device lookup (port and
    // online flag are set even then).
    int extract_brick_details(glfs_brick& brick);

    // Creates the block-device manager if there is none; throws ZqException
    // when it cannot be allocated.
    void alloc_blkdevmgr();
    // Enumerates the node's block devices. 0, or throws ZqException.
    int parse_blkdev();
    // The device name for `path`, empty when unknown.
    std::string to_blkdev(std::string path);
    // Fills `record` for the device `name`; the manager's result (0 success).
    int get_blkdev(std::string name, zqpx_blkdev& record);

    // ---- heal information and heal threads (glfs_volume_heal.cpp) -----------
    // All but read_heal_statistics_count read the listing "gluster volume
    // heal <name> info", which costs about 1 ms per pending entry. A
    // listing from a command that failed as a whole (glusterd down, no such
    // volume, volume not started: gluster exits non-zero and prints its
    // error on standard output) is not heal information and reads as an
    // empty listing; a brick that is down does not fail the command, and
    // the other bricks' sections are kept. A listing still running at its
    // deadline (600 s, registry nGlusterHealListingTimeout) is stopped and
    // reads as failed: with glusterd frozen the count is then 0, the same
    // as a healthy volume's, and only the log tells them apart. A failed
    // listing's log line keeps at most 64 KiB of its output.
    //
    // The trimmed lines of the listing as a set (empty lines, "Brick",
    // "Status:" and "Number of entries" lines included; equal lines once).
    // Throws ZqException "Failed to execute command <command>" when the
    // command cannot be started.
    std::unordered_set<std::string> get_heal_info();
    // Adds to `entries` the first word of each entry listed under `brick`
    // (host:/path as gluster prints it), without enclosing angle brackets: a
    // path, or "gfid:<uuid>". Throws as the first form.
    void get_heal_info(std::string brick, std::unordered_set<std::string>& entries);
    // The pending heal entries of every brick added up (a brick that is
    // down, "Number of entries: -", adds nothing); 0 when the listing failed.
    // Throws as get_heal_info().
    unsigned int get_heal_info_count();
    // The same count, told apart from a failed listing: `known` is false
    // when the listing failed or was stopped at its deadline (`count` is
    // then 0 and says nothing of the backlog), and `reason` holds why: the
    // start of what gluster printed instead ("Connection failed. Please
    // check if gluster daemon is operational." with glusterd down) or the
    // deadline. `bricks_without_count` counts the bricks that are down.
    // Throws as get_heal_info().
    glfs_heal_count read_heal_info_count();
    // The pending count of every brick added up, as the bricks' self-heal
    // index holds it ("gluster volume heal <name> statistics heal-count"),
    // in about 0.1 s whatever the backlog, where the listing takes about
    // 1 ms per entry. `bricks_without_count` counts the bricks that gave
    // none (down: "Brick is not connected"); they add nothing. A failed
    // read is told apart from 0: `known` false, `count` 0 and `reason` what
    // gluster printed instead ("Connection failed. ..." with glusterd down,
    // "Volume V does not exist", "Volume V is not started."; for a
    // disperse volume always "... is not of type replicate": GlusterFS 10
    // counts replicate volumes only), the deadline (the listing's: 600 s,
    // registry nGlusterHealListingTimeout; a brick on a node that went
    // silent holds this command longer than the listing), or that the
    // command could not start. Never
    // throws ZqException; read line by line, its memory does not grow
    // with the backlog.
    //
    // An upper bound of the listing's count: the index can still hold
    // entries that no longer need a heal (a GlusterFS user once saw 1,589
    // here against 367 from "heal info summary" for the same brick). On a
    // settled backlog the two agree. Right for sizing the heal threads;
    // show it as an upper bound.
    glfs_heal_count read_heal_statistics_count();
    // Sets "cluster.shd-max-threads" (replicate) or
    // "disperse.shd-max-threads" (disperse, distributed-disperse) to 1 for a
    // count up to 9, 2 up to 99, 4 from 100. The command's status: 0 on
    // success.
    int set_heal_threads(int heal_count);
    // Sizes the heal threads from the pending count while holding the
    // volume's lock file ".zqlt/global_lock_file" over a connection to the
    // local glusterd; gives up at once when another node holds it. The
    // count is read_heal_statistics_count's, so the sizing costs the same
    // at 50 or 500,000 pending entries; only when gluster refuses it (on
    // GlusterFS 10 and 11 always for a disperse volume) is it the
    // listing's. A count stopped at its deadline is not asked of the
    // listing again (it would wait on the same bricks). When no count can
    // be read nothing is set and the call fails, with a log line giving
    // the reasons: a count that failed is not sized as a
    // healthy volume's one thread. 0 on success or when registry value
    // nDisableStrataplexHealThread is non-zero; -1 on any failure (a lock
    // held elsewhere included). Never throws ZqException. The lock is released before the call returns; the
    // connection's teardown (about 11 s on GlusterFS 10) goes on in the
    // background, two at most: a call made while two are still running
    // waits for one of them (at most nGLFSFINITIMEOUT and a second).
    // A lock held by a client on a node that lost power stays held until the
    // bricks give up on that client's connections (about 80 s on a local
    // test pool); every sizing until then returns -1.
    int set_heal_thread_count();

private:
    // Owns the block-device manager, made on first use. A copy of the
    // holder is empty and assigning to it deletes its manager, so the
    // volume's defaulted copies carry every other field and never share
    // one.
    class blkdevmgr_holder {
    public:
        blkdevmgr_holder() = default;
        blkdevmgr_holder(const blkdevmgr_holder& /*other*/) {}
        blkdevmgr_holder& operator=(const blkdevmgr_holder& other) {
            if (this != &other) manager.reset();
            return *this;
        }
        ~blkdevmgr_holder() = default;

        std::unique_ptr<zqpx_blkdevmgr> manager;
    };

    std::string m_volName;
    std::string m_volId;
    glfs_volume_type m_volType{};
    glfs_transport_type m_transportType{};
    glfs_volume_status m_volStatus{};
    unsigned int m_dispersionFactor = 0;
    unsigned int m_redundancyFactor = 0;
    unsigned int m_replicationFactor = 0;
    unsigned int m_distributionFactor = 0;
    std::list<glfs_brick> m_bricks;
    unsigned int m_numBricks = 0;
    std::string m_brickCountDesc;
    unsigned int m_volState = 0;
    glfs_debug m_log;
    std::list<glfs_subvol> m_subvols;
    blkdevmgr_holder m_blkdevMgr;
    bool m_brickDaemonsDetected = false;
    std::map<std::string, unsigned int> m_brickPorts;  // brick directory -> port
};
