// glfs_admin administers the GlusterFS trusted storage pool from the node it
// runs on: peer membership, volume discovery and layout, volume changes,
// node replacement, brick extended attributes, storage-pool networking, and
// requests to the node-management script that keeps the peer files safe.
// Everything is done by running commands (`gluster`, getfattr/setfattr, the
// node tool /usr/local/bin/arch) through the host's process runner and by
// reading GlusterFS's own files under /var/lib/glusterd.
//
// Thread-safety: none. One object is used by one caller at a time; every
// command runs on the caller's thread. The command files /tmp/zqavahi_command
// and /tmp/zqltfirewall are shared by every object and process on the node:
// each request (write, copy, run) holds the file's lock, a mutex in this
// process and flock on "/run/zqglusterfs/<file name>.lock", waiting for each
// at most as long as a request's two node-tool commands may run (2 x
// nGlusterNodeToolTimeout, 600 s by default). An entry at a command file's
// path that is not a regular file of this process's user (root on a node)
// refuses the request at once, logged.
//
// Ownership: the object owns its members by value and holds no handle,
// connection or thread between calls.
//
// Failures: each method says whether it throws ZqException (source file
// "glfs_admin", code -1) or returns a status (0 success).
//
// Deadlines: every command runs with a deadline by its kind, overridable in
// the registry (section "Spoolward", seconds): `gluster` commands 150 s
// (nGlusterCommandTimeout; the CLI itself gives up after 120 s), heal
// listings 600 s (nGlusterHealListingTimeout), `service glusterd` 180 s
// (nGlusterServiceTimeout), the node tool and node scripts 300 s
// (nGlusterNodeToolTimeout), other local tools 120 s
// (nGlusterLocalCommandTimeout). A command still running then is killed with
// everything it started and fails as a failed command does, with one more
// log line naming the command and its deadline. So with glusterd frozen a
// method that would wait for it returns its usual failure after the
// deadline: list_volumes() and scan_volumes() throw, status methods return
// their failure.
#pragma once

#include <list>
#include <map>
#include <set>
#include <string>

#include "glfs_debug.h"
#include "glfs_export.h"
#include "glfs_volume.h"

// Folder of this node's safe copies ("/ws/ddb/").
extern GLFS_API const char* const S_WS_DDB_DIR;
// The GlusterFS management daemon's working directory ("/var/lib/glusterd/").
extern GLFS_API const char* const S_VAR_GLUSTERD_DIR;
// Registry value of the peer-file copy's state: "0" good, "1" stale.
extern GLFS_API const std::string S_GLU_PEER_FILE_BACKUP_STATUS_REG_KEY;
// The command file handed to the node-management script, here and on the
// target node ("/tmp/zqavahi_command").
extern GLFS_API const std::string ZQAVAHI_CMD_FILE_PATH;

// One translator section of a GlusterFS volume file.
class xlator_info {
public:
    xlator_info() = default;
    xlator_info(const xlator_info&) = default;
    xlator_info& operator=(const xlator_info&) = default;
    ~xlator_info() = default;

    std::string name;                            // from the "volume " line
    std::string type;                            // from the "type " line
    std::map<std::string, std::string> options;  // "option " lines; the first value of a key stays
    std::list<std::string> subvolumes;           // the "subvolumes " line, in order
};

class GLFS_API glfs_admin {
public:
    // ---- the object ---------------------------------------------------------

    // Probes nothing.
    glfs_admin();
    // Probes each host of `hosts` into the pool, once each, skipping names
    // that do not resolve; a host that cannot be probed is logged and
    // skipped. Never fails because of a host.
    explicit glfs_admin(std::list<std::string>& hosts);
    // Runs no command.
    ~glfs_admin();

    // ---- volume discovery ---------------------------------------------------

    // Replaces `names` with the pool's volume names, leaving out "livefsvol"
    // and the names of the registry value sFilterVolumes. 0, or throws
    // ZqException "Failed to execute command gluster volume list" when the
    // command cannot start or exits non-zero.
    int list_volumes(std::list<std::string>& names);
    // Rebuilds `volumes` from the pool; `detect` fills in this node's brick
    // ports and devices. 0, or throws ZqException (the list failed, or
    // "Failed to extract information about volume <name>").
    int scan_volumes(bool detect);
    // Fills `volume` from `gluster volume info <name>`. 0; the command's
    // non-zero exit status when it failed; or throws ZqException for a
    // command that cannot start, a line without a name:value split or a
    // brick that cannot be added. A parameter whose text is unknown is
    // logged and skipped.
    int extract_volume_info(std::string name, glfs_volume& volume, bool detect);
    // Replaces `out` with copies of `volumes` in name order, after a rescan
    // when `scan` is true. 0, or throws ZqException "Failed to scan volumes
    // in the cluster".
    int list_volumes(bool scan, std::list<glfs_volume>& out, bool detect);
    // Stores the directories of the bricks (host:/path) that live on this
    // node as Leafwarden/FilesNotToBackup. 0 (also when none lives here), -1
    // when the registry cannot be written.
    int create_filter_list(std::list<std::string> bricks);

    // ---- volume file parser and volume map ----------------------------------

    // Adds the translator sections of the volume file at `path` to
    // `xlators`; a section already there keeps its earlier record. A file
    // that cannot be read reads as empty. Always 0.
    int parse_volume_config_file(std::string path);
    // Appends the names of the replica or disperse sets under the
    // distribute translator "<volume>-dht". 0, or -1 (logged).
    int extract_subvolumes(std::string volume, std::list<std::string>& subvolumes);
    // Sets `brick` to "remote-host:remote-subvolume" of a client
    // translator. 0, or -1 when an option is missing (logged).
    int extract_brick_info(xlator_info& client, std::string& brick);
    // Appends the brick of every child of the set `subvolume`. 0, or -1.
    int extract_subvolbricks(std::string subvolume, std::list<std::string>& bricks);
    // Reads the volume's client volume file and adds each set with its
    // bricks to `record`. 0, or -1 (sets added before the failure stay).
    int extract_volume_map(std::string volume, glfs_volume& record);
    // Sets `id` from the "volume-id=" line of the volume's info file. 0,
    // also when there is no such line (`id` unchanged); 1 when the line
    // cannot be split.
    int get_volume_id_from_config_file(std::string volume, std::string& id);

    // ---- volume administration ----------------------------------------------

    // Creates and starts the volume over `bricks` (host:/path): rescans the
    // pool, checks the name against every volume gluster lists (the internal
    // and the filtered ones included), brings the bricks' nodes in
    // (process_new_nodes), creates the volume, sets "auth.allow" to the
    // bricks' host list, starts the volume, then sets the NFS and read-ahead
    // options; one of these that cannot be set is logged and the rest are
    // still set. 0, or throws ZqException when the scan fails, the name is
    // taken ("Volume is already part of cluster: <name>", nothing changed),
    // node preparation, the creation or the start fails, or "auth.allow"
    // cannot be set ("Failed to set some tunable parameters on the volume
    // [<name>]": the volume is left created but not started, never open to
    // every client).
    int create_volume(std::string name, glfs_volume_type type, unsigned int dispersion, unsigned int redundancy,
                      unsigned int replication, std::list<std::string>& bricks);
    // Appends to `new_bricks` the bricks of `bricks` that `volume` does not
    // have. Always 0.
    int get_new_brick_list(glfs_volume& volume, std::list<std::string>& bricks, std::list<std::string>& new_bricks);
    // Adds the bricks of `bricks` the volume lacks (`count` per set), after
    // preparing the nodes of the volume's present bricks and of `bricks`
    // (process_new_nodes), then sets "auth.allow" to those same hosts. 0
    // also when nothing is new; the failing step's status; or throws
    // ZqException when node preparation or adding throws. An add-brick
    // that GlusterFS refuses part way (a node of the new bricks lost) can
    // leave new brick directories marked as bricks of the volume: a retry
    // with the same directories then fails ("already part of a volume")
    // until they are removed or others are given.
    int extend_volume(unsigned int count, glfs_volume& volume, std::list<std::string>& bricks);
    // Replaces `old_brick` with `new_brick`. -1 when both are already in
    // the volume or the replacement throws (logged); else its status.
    int replace_brick_in_volume(glfs_volume& volume, std::string old_brick, std::string new_brick);
    // Resets `brick` (the same path on a new disk). Its status, or -1 when
    // the reset throws (logged).
    int reset_brick_in_volume(glfs_volume& volume, const std::string& brick);
    // `gluster volume set <volume> <key> <value>`; the outcome is logged at
    // every level, a secret-looking key's value as "<hidden>". The
    // command's status (0 success). A key that is not an option name
    // (letters, digits, ".", "-", "_"), a "group" value that is not a plain
    // name, or a control byte in key or value runs nothing and gives -1.
    int set_volume_property(const std::string& volume, const std::string& key, const std::string& value);
    // Sets the small-file tuning options in turn. 0, or the first failing
    // option's status (the rest are then not set).
    int optimize_small_file_access(std::string volume);

    // ---- node replacement ---------------------------------------------------

    // Run as root on a node that replaces a lost one; puts the lost node's
    // /var/lib/glusterd (the tar archive `archive`, compressed or not) in
    // place of this node's, keeping this node's glusterd.info, and brings
    // the volume's bricks of this node (`bricks`, "host:/path") into service.
    //
    // First, with nothing changed yet: every brick name is split (a name
    // without a colon throws ZqException); each brick directory must be a
    // directory on a mounted file system other than the root's, and must not
    // carry another volume's id; the archive must be a regular file owned by
    // root and writable by nobody else, and may hold only directories,
    // regular files and links that stay below var/lib/glusterd/ (setuid and
    // setgid bits are dropped); it is unpacked beside /var/lib/glusterd and
    // must hold the volume's info file with a UUID volume-id. Then the
    // daemon is stopped, the staged directory swapped in by one rename, each
    // brick marked with the volume's 16-byte id when `set_volume_id` (and
    // given the ".glusterfs" directory a brick needs), the daemon started,
    // the volume size fixed, and the bricks waited for until
    // `gluster volume status` shows them online (at most 2 minutes) before
    // the heal is started.
    //
    // 0 when the bricks are online and the heal started; 1 at the first
    // failing step (logged). A failure before the start leaves the previous
    // /var/lib/glusterd in place and the daemon started again; nothing is
    // left behind. Blocks for the whole run: seconds to a few minutes. The
    // second and third arguments are not used.
    int replace_node_in_volume(std::string volume, std::string unused_second, std::string unused_third,
                               std::list<std::string> bricks, bool set_volume_id, std::string archive);

    // ---- extended attributes ------------------------------------------------

    // The attribute's value as getfattr prints it, line end included; empty
    // when it is absent or cannot be read. Never throws.
    std::string get_extended_attribute(std::string name, std::string path);
    // Sets the attribute unless it already has a value (which stays). 0, or
    // throws ZqException carrying setfattr's standard error.
    int add_single_extended_attribute(std::string name, std::string value, std::string path);
    // Removes the attribute when it is set. 0, or throws ZqException
    // carrying setfattr's standard error.
    int remove_single_extended_attribute(std::string name, std::string path);
    // Removes trusted.glusterfs.volume-id, then trusted.gfid. 0, or throws
    // the first removal's ZqException (the second is then not tried).
    int remove_extended_attributes(std::string path);

    // ---- storage-pool networking and new nodes ------------------------------

    // Brings the comma-separated `nodes` into the pool: their pool names
    // made resolvable everywhere, every ordered pair probed, the peer-file
    // copy marked stale and made again on each node and here, the volume
    // size fixed. For k nodes the node tool runs about k*(k-1) times. 0, or
    // throws ZqException when names cannot be made resolvable or a probe
    // fails. First each node's own glusterd is asked for its peers (`gluster
    // --remote-host=NODE peer status`): when one rejects a peer ("Peer
    // Rejected", e.g. after one node was upgraded to another GlusterFS
    // release; the node this runs on may see nothing wrong), nothing is
    // changed and it throws ZqException "The pool's nodes disagree on its
    // peers: node3 rejects node2 (Peer Rejected (Connected)); nothing was
    // changed". A node whose glusterd does not answer is logged and left to
    // the later steps.
    int process_new_nodes(std::string nodes);
    // Asks each node for the address of its own pool name and, once every
    // node has answered with one IPv4 address, tells every other node of
    // `nodes`. 0, or the first failing node-tool status (-2 for an answer
    // that is not an address; nothing is sent then).
    int make_sp_network_resolvable(std::list<std::string> nodes);
    // Has every node of `nodes` probe each of the others; once this node
    // has peers, a prober that is neither this node nor one of them (by
    // pool or management name) is skipped (logged). 0; the first failing
    // probe's status; -1 when the peers cannot be listed or when a node of
    // `nodes` is left outside this node's pool (logged).
    int make_peers(std::list<std::string> nodes);
    // The address `name` has on `node`, asked through the node tool; empty
    // when the tool fails or its answer is not one IPv4 address (logged).
    std::string hname_to_ip(std::string node, std::string name);
    // The host name of `address` on this node; empty when it is unknown.
    std::string ip_to_hname(std::string address);
    // Has each node of `nodes` open its firewall to the others' addresses
    // through the node-management script; every address is looked up and
    // checked before any node is sent its request. 0 (also with an empty
    // list or no active firewall here); -1 when a name does not give one
    // IPv4 address on a node (nothing sent), a node's request file cannot
    // be made or its lock had; or the first failing step's status.
    int firewall_add_nodes(std::list<std::string> nodes);

    // ---- remote commands and peer-file safekeeping --------------------------

    // "/var/lib/glusterd/peers".
    std::string get_glusterd_peers_folder_path();
    // "/ws/ddb/glusterd/peers": where the node-management script keeps its
    // copy of the peer files.
    std::string get_glusterd_peers_files_backup_folder_path();
    // Replaces the file at `path` with `text` (no line end added), mode
    // 0600, through a new file renamed into place so that a symlink at
    // `path` is replaced, never followed. 0, or -1 when the file cannot be
    // created or written (logged). With a file recorder installed in the
    // host seam (a dry run) the recorder gets `path` and `text` instead, and
    // nothing is written: 0.
    int prepare_zqavahi_command_file(const std::string& path, const std::string& text);
    // Copies the local file `path` to the same path on `node` with the node
    // tool. The tool's result (0 success).
    int copy_file_to_remote_host(const std::string& path, const std::string& node);
    // Sends `text` to the node-management script on `node`: writes the
    // command file, copies it there, runs the script. The first failing
    // step's result, or 0.
    int zqavahi_cmd_exec_onhost(const std::string& node, const std::string& text);
    // The same for this node, addressed by its host name.
    int zqavahi_cmd_exec_local(const std::string& text);
    // The same for every node of `nodes` (by management name), going on past
    // failures. The last non-zero result, or 0.
    int zqavahi_cmd_exec_in_cluster(std::list<std::string> nodes, const std::string& text);
    // Has this node's network files copied. The request's result.
    int backup_network_files_local();
    // The same on every node of `nodes`. The last non-zero result, or 0.
    int backup_network_files_in_cluster(std::list<std::string> nodes);
    // Has this node's peer files copied. The request's result (0 success).
    int backup_glusterd_peer_files_local();
    // Has the peer files copied on every node of `nodes`; each node's
    // outcome is only logged.
    void backup_glusterd_peer_files_in_cluster(std::list<std::string> nodes);
    // Has this node's peer files put back from the saved copy. The
    // request's result (0 success).
    int restore_glusterd_peer_files();
    // Compares the saved copy with the live peers directory, when the
    // registry says the last copy completed ("0"). 0 healthy; 0 also when
    // the live directory only has more files (the copy is then marked stale,
    // "1"); 1 when a file differs; -1 when no completed copy exists.
    int glusterd_peer_files_healthy();
    // Starts the local daemon unless it runs. 0, or the start's status.
    int start_glusterd();
    // Has the node script correct the volume size shown to the agent. The
    // script's status.
    int fix_gluster_volsize();

    // ---- peer membership ----------------------------------------------------

    // Adds `host` to the pool, marks the peer-file copy stale and has the
    // peer files saved on every peer and here. 0, or throws ZqException
    // carrying the probe's standard error.
    int peer_probe(std::string host);
    // Marks the peer-file copy stale, removes `host` from the pool, then has
    // the peer files saved on the remaining peers and here. 0, or 1 when
    // the detach failed or the copy could not be marked stale (nothing is
    // detached then).
    int detach_peer(std::string host);
    // Marks the peer-file copy stale, removes every peer, then has the peer
    // files saved, also after a detach that failed once another succeeded.
    // 0; -1 when the peers cannot be listed; 1 when the copy cannot be
    // marked stale (nothing detached) or a detach failed (the rest are then
    // not tried).
    int detach_peers();
    // Appends the host name of each peer of this node. 0, or the non-zero
    // exit status of `gluster peer status`.
    int get_peers(std::list<std::string>& peers);
    // The hosts of `bricks` (host:/path), without duplicates, in ascending
    // byte order, joined by ",".
    std::string create_host_list(std::list<std::string>& bricks);

    // ---- state --------------------------------------------------------------

    std::map<std::string, glfs_volume> volumes;  // the last scan, by volume name
    glfs_debug log;
    std::map<std::string, xlator_info> xlators;  // sections of the volume files parsed, by name
    std::set<std::string> probed_peers;          // hosts the list constructor probed
};
