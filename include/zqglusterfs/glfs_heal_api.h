// glfs_heal_api: checks one file of a GlusterFS volume for pending
// self-heal and, when needed, waits for the heal while probing the file by
// reads through the volume's FUSE mount on this node, "/ws/glus". It combines
// the volume's heal information (glfs_volume::get_heal_info: entries by path
// or as "<gfid:UUID>") with plain reads of "/ws/glus" + file name; it uses
// neither libgfapi nor a volume connection.
//
// What 0 means: the checks answer whether the file can be read now, not
// whether GlusterFS has finished healing it. 0 from heal_file() and
// is_file_stale() means "readable": a file that reads through the mount
// after the waits counts as 0 even while the heal information still lists
// it.
//
// Names: `file` must begin with "/" and have no ".." component; any other
// name is refused (logged) and reads as not readable (1). Only regular
// files are probed: the file's directory is reached from the mount with no
// symbolic link followed, and the open follows no final symlink and does
// not block, so a FIFO, device or symlink a client made (also a symlinked
// directory on the way) reads as not readable.
//
// Bounds: each read through the mount (the probe, the gfid) runs on a
// thread of its own and is waited for at most the local tool deadline
// (Spoolward/nGlusterLocalCommandTimeout, 120 s); past it the file reads as
// not readable, logged, and the thread is left to the mount. While four
// such reads are still held, no new one is started (not readable, logged).
//
// Failures: none thrown by the checks themselves; every failure is a result
// and a log line. A heal listing that cannot be started throws its
// ZqException through to the caller.
//
// Thread-safety: one object is used by one thread at a time; the random
// probe offset comes from a generator local to each call, so objects on
// different threads share nothing. The object owns its volume record.
#pragma once

#include <string>

#include "glfs_debug.h"
#include "glfs_export.h"
#include "glfs_volume.h"

class GLFS_API glfs_heal_api {
public:
    // `file` is the path inside the volume, beginning with "/" ("/dir/f").
    glfs_heal_api(std::string volume, std::string file);

    // 1 when the heal information lists the file (by path, or by the gfid
    // name is_file_stale() found; an entry may carry GlusterFS's state after
    // " - ", as in "/f - Possibly undergoing heal"), 0 when it does not, -1
    // when there is no heal information (the listing is empty or its command
    // failed).
    int is_file_in_heal_info();
    // 0 when the file opens and reads at its start, at a random offset and
    // at its last block through the mount; 1 otherwise.
    int is_file_readable_from_mount();
    // 0 ("readable", not "healed") as soon as the file is readable and not
    // in the heal information, or when it is readable after three checks one
    // second apart; 1 when it is still unreadable or its name is refused.
    int heal_file();
    // Learns the file's gfid through the mount (so a listing by gfid is
    // recognised from now on), then heals as heal_file() when the file is
    // listed, there is no heal information, or it is unreadable. 0 readable
    // (as heal_file()), 1 still unreadable or the name refused.
    int is_file_stale();

private:
    std::string m_volName;
    std::string m_fileName;      // path inside the volume, "/dir/f"
    std::string m_healInfoName;  // the file name, or "<gfid:UUID>" once known
    glfs_debug m_log;
    glfs_volume m_volume;  // only for its heal information
};
