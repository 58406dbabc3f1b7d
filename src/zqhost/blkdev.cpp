// Block devices from sysfs (<root>/block/<disk>[/<partition>]) and the file
// systems on them from libblkid.
#include "zqhost/blkdev.h"

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "mount_table.h"
#include "zqhost/backend.h"
#include "zqhost/zqpx_utils.h"

namespace {

namespace fs = std::filesystem;

std::string read_first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return zqpx_utils::trim(line);
}

// "8:1" as the kernel writes it in a device's "dev" file.
std::string devno_text(dev_t devno) {
    return std::to_string(major(devno)) + ":" + std::to_string(minor(devno));
}

zqpx_blkdev read_device(const fs::path& dir, const std::string& parent) {
    zqpx_blkdev d;
    d.name = dir.filename().string();
    d.path = "/dev/" + d.name;
    d.parent = parent;
    // sysfs counts sizes in 512-byte sectors whatever the device's own
    // sector size.
    d.size_bytes = std::strtoull(read_first_line(dir / "size").c_str(), nullptr, 10) * 512;
    d.read_only = read_first_line(dir / "ro") == "1";
    return d;
}

void probe(zqpx_blkdev& d) {
    blkid_probe pr = blkid_new_probe_from_filename(d.path.c_str());
    if (!pr) return;  // no device node, or not allowed to open it
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
    if (blkid_do_safeprobe(pr) == 0) {
        const char* value = nullptr;
        if (blkid_probe_lookup_value(pr, "TYPE", &value, nullptr) == 0) d.fs_type = value;
        if (blkid_probe_lookup_value(pr, "UUID", &value, nullptr) == 0) d.uuid = value;
        if (blkid_probe_lookup_value(pr, "LABEL", &value, nullptr) == 0) d.label = value;
    }
    blkid_free_probe(pr);
}

// The mount table's device number of an entry: mountinfo carries it, other
// tables name a device node.
dev_t entry_devno(const zqhost::detail::MountEntry& e) {
    if (e.devno != 0) return e.devno;
    struct stat st {};
    if (e.source.rfind("/dev/", 0) == 0 && stat(e.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return st.st_rdev;
    return 0;
}

}  // namespace

zqpx_blkdevmgr::zqpx_blkdevmgr() = default;
zqpx_blkdevmgr::~zqpx_blkdevmgr() = default;

int zqpx_blkdevmgr::enumerate_blkdevs(bool probe_all) {
    fs::path block = fs::path(zqhost::tables().sysfs_root()) / "block";
    std::error_code ec;
    fs::directory_iterator disks(block, ec);
    if (ec) return -1;

    std::map<std::string, zqpx_blkdev> found;
    std::map<std::string, std::string> by_devno;  // "maj:min" -> name
    for (const fs::directory_entry& disk : disks) {
        zqpx_blkdev whole = read_device(disk.path(), "");
        by_devno[read_first_line(disk.path() / "dev")] = whole.name;
        bool partitioned = false;
        fs::directory_iterator children(disk.path(), ec);
        for (; !ec && children != fs::directory_iterator(); children.increment(ec)) {
            if (!fs::exists(children->path() / "partition", ec)) continue;
            zqpx_blkdev part = read_device(children->path(), whole.name);
            by_devno[read_first_line(children->path() / "dev")] = part.name;
            found[part.name] = part;
            partitioned = true;
        }
        ec.clear();
        // A partitioned disk and an empty device (an unbound loop device)
        // hold no file system of their own; probe them only when asked to.
        if (probe_all || (!partitioned && whole.size_bytes > 0)) probe(whole);
        found[whole.name] = whole;
    }
    for (auto& [name, d] : found)
        if (!d.parent.empty() && (probe_all || d.size_bytes > 0)) probe(d);

    std::vector<zqhost::detail::MountEntry> table;
    if (zqhost::detail::read_mount_table(zqhost::tables().mount_info_path(), table)) {
        for (const auto& e : table) {
            dev_t devno = entry_devno(e);
            if (devno == 0) continue;
            auto owner = by_devno.find(devno_text(devno));
            if (owner != by_devno.end()) found[owner->second].mount_points.push_back(e.target);
        }
    }
    devices_ = std::move(found);
    return 0;
}

std::string zqpx_blkdevmgr::to_blkdev(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return std::string();
    dev_t devno = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
    if (major(devno) == 0) {
        // Anonymous device numbers (btrfs subvolumes, overlays): go by the
        // mount table's source instead.
        std::string source, type;
        std::list<std::string> options;
        struct stat src {};
        if (zqpx_utils::get_dir_bdev(path, source, type, options) != 0 || stat(source.c_str(), &src) != 0 ||
            !S_ISBLK(src.st_mode))
            return std::string();
        devno = src.st_rdev;
    }
    std::error_code ec;
    fs::path link = fs::read_symlink(fs::path(zqhost::tables().sysfs_root()) / "dev" / "block" / devno_text(devno), ec);
    return ec ? std::string() : link.filename().string();
}

int zqpx_blkdevmgr::get_blkdev(const std::string& name, zqpx_blkdev& record) {
    // Callers may ask without enumerating first.
    if (devices_.empty() && enumerate_blkdevs(false) != 0) return -1;
    std::string key = name.rfind("/dev/", 0) == 0 ? name.substr(5) : name;
    auto it = devices_.find(key);
    // Other names of a device node (/dev/mapper/..., /dev/disk/by-uuid/...).
    if (it == devices_.end() && name.rfind("/dev/", 0) == 0) it = devices_.find(to_blkdev(name));
    if (it == devices_.end()) return -1;
    record = it->second;
    return 0;
}
