// Shared by the glfs_admin tests: an independent reader of
// `gluster volume info --xml`, and the host fakes set up as node1 of a
// three-node pool. The GlusterFS 10.3 captures they play back are read with
// support/gluster10.h.
#pragma once

#include <string>
#include <vector>

#include "zqhost/testing/fakes.h"

namespace admin_test {

// One <volume> of `gluster volume info --xml`, read with patterns of its
// own (nothing shared with the library's reader).
struct VolumeXml {
    std::string name;
    std::string id;
    std::string status;  // statusStr
    std::string type;    // typeStr
    unsigned int brick_count = 0;
    unsigned int dist_count = 0;
    unsigned int replica_count = 0;
    unsigned int disperse_count = 0;
    unsigned int redundancy_count = 0;
    unsigned int transport = 0;       // 0 tcp, 1 rdma
    std::vector<std::string> bricks;  // host:/path, in order
};
std::vector<VolumeXml> parse_volume_xml(const std::string& xml);

// The host fakes as node1 (10.1.1.1) of node1..node3 (10.1.1.K), with the debug level
// at 2 so every message of the class is written.
struct PoolFakes : zqhost::testing::HostFakes {
    PoolFakes();
};

// Whether `tag` logged exactly `message` at `level`.
bool logged(const PoolFakes& fakes, const std::string& tag, int level, const std::string& message);

// The node-tool line that copies the fixed command file to `node`.
std::string write_file_command(const std::string& node);
// The node-tool line that runs the copied command file on `node`.
std::string execute_command(const std::string& node);

// Installed for its lifetime: reads go to `inner`, every write fails.
class ReadOnlyRegistry : public zqhost::RegistryStore {
public:
    explicit ReadOnlyRegistry(zqhost::RegistryStore& inner);
    bool get(const std::string& section, const std::string& name, std::string& value) override;
    bool set(const std::string& section, const std::string& name, const std::string& value) override;
    bool remove(const std::string& section, const std::string& name) override;
    std::vector<zqhost::RegistryEntry> list(const std::string& section) override;

private:
    zqhost::RegistryStore& inner_;
    zqhost::ScopedHostBackend scope_;
};

}  // namespace admin_test
