// glfs_volume: the record, its copies, the text conversions, validation, the
// brick-count descriptor and the log and display dumps.
#include <iostream>

#include "glfs_volume.h"
#include "glfs_volume_internal.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

using glfs_volume_internal::kSourceFile;

// Writes no log line, unlike the named constructor.
glfs_volume::glfs_volume() = default;

// Seeds the factors by type before any descriptor is read. Replicate gets replica 2; disperse gets
// 3 with redundancy 1, the lowest values validate_params accepts. Distribute and
// distributed-disperse keep their prior values. All three factors are logged whatever the type.
glfs_volume::glfs_volume(std::string name, std::string id, glfs_volume_type type)
    : m_volName(std::move(name)), m_volId(std::move(id)), m_volType(type) {
    static const char* const tag = "glfs_volume::glfs_volume";
    switch (m_volType) {
        case GLFS_VOL_DISTRIBUTE:
            m_log.logMessage(tag, 0, "Creating new gluster distribute volume [%s]", m_volName.c_str());
            break;
        case GLFS_VOL_REPLICATE:
            m_replicationFactor = 2;
            m_log.logMessage(tag, 0, "Creating new gluster replication volume [%s]", m_volName.c_str());
            break;
        case GLFS_VOL_DISPERSE:
            m_dispersionFactor = 3;
            m_redundancyFactor = 1;
            m_log.logMessage(tag, 0, "Creating new gluster dispersion volume [%s]", m_volName.c_str());
            break;
        default:
            break;
    }
    m_log.logMessage(tag, 0, "Volume ID [%s]", m_volId.c_str());
    m_log.logMessage(tag, 0, "Dispersion factor [%u]", m_dispersionFactor);
    m_log.logMessage(tag, 0, "Redundancy factor [%u]", m_redundancyFactor);
    m_log.logMessage(tag, 0, "Replication factor [%u]", m_replicationFactor);
}

// Member by member: the block-device manager's holder leaves it out.
glfs_volume::glfs_volume(const glfs_volume& other) = default;
glfs_volume& glfs_volume::operator=(const glfs_volume& other) = default;

glfs_volume::~glfs_volume() {
    m_log.logMessage("glfs_volume::~glfs_volume", 2, "Cleaning gluster volume [%s]", m_volName.c_str());
}

// Logs the count at level 0 on every call, so each run of validate_params also leaves this line in
// the log.
unsigned int glfs_volume::get_num_bricks() {
    m_log.logMessage("glfs_volume::get_num_bricks", 0, "Volume [%s] number of bricks [%u]", m_volName.c_str(),
                     m_numBricks);
    return m_numBricks;
}

// Exact, case-sensitive match; any other text, such as a lower-case "distribute", throws
// ZqException.
glfs_volume_type glfs_volume::string_to_glfs_volume_type(std::string text) {
    if (text == "Distribute") return GLFS_VOL_DISTRIBUTE;
    // A replicate volume of more than one replica set: the same layout, its
    // set count is the descriptor's leading number.
    if (text == "Replicate" || text == "Distributed-Replicate") return GLFS_VOL_REPLICATE;
    if (text == "Disperse") return GLFS_VOL_DISPERSE;
    if (text == "Distributed-Disperse") return GLFS_VOL_DISTRIBUTED_DISPERSE;
    throw ZqException("glfs_volume::string_to_glfs_volume_type", "Unknown volume type " + text, kSourceFile, __LINE__,
                      -1);
}

// Same exact matching as the type. "Stopped" and "Created" map to one value, so the record cannot
// tell them apart afterwards.
glfs_volume_status glfs_volume::string_to_glfs_volume_status(std::string text) {
    if (text == "Started") return GLFS_VOL_STARTED;
    // "Created": made and never started; it serves nothing, as a stopped one.
    if (text == "Stopped" || text == "Created") return GLFS_VOL_STOPPED;
    throw ZqException("glfs_volume::string_to_glfs_volume_status", "Unknown volume status " + text, kSourceFile,
                      __LINE__, -1);
}

// Only lower-case "tcp" and "rdma" are known; anything else throws.
glfs_transport_type glfs_volume::string_to_glfs_transport_type(std::string text) {
    if (text == "tcp") return GLFS_TRANSPORT_TCP;
    if (text == "rdma") return GLFS_TRANSPORT_RDMA;
    throw ZqException("glfs_volume::string_to_glfs_transport_type", "Unknown transport type" + text, kSourceFile,
                      __LINE__, -1);
}

// Runs every check instead of stopping at the first, so one call logs each broken rule. Distribute
// and any other type return true unchecked. Example: a set read as "(4 + 2)" has dispersion 6 and
// redundancy 2; since 2 <= 6/2 = 3, it passes with 6 or more bricks.
bool glfs_volume::validate_params() {
    static const char* const tag = "glfs_volume::validate_params";
    // Read once and compared against factors that extract_volume_factors or the constructor may
    // have set.
    const unsigned int bricks = get_num_bricks();
    const char* name = m_volName.c_str();
    bool valid = true;
    if (m_volType == GLFS_VOL_REPLICATE) {
        if (m_replicationFactor < 2) {
            m_log.logMessage(tag, 0, "Volume [%s] replication factor [%u] cannot be less than minimum value [%u]", name,
                             m_replicationFactor, 2u);
            valid = false;
        }
        // A replica set cannot span more bricks than the volume holds: replica 3 over 2 bricks
        // fails.
        if (bricks < m_replicationFactor) {
            m_log.logMessage(tag, 0, "Volume [%s] replication factor [%u] cannot be greater than number of bricks [%u]",
                             name, m_replicationFactor, bricks);
            valid = false;
        }
    } else if (m_volType == GLFS_VOL_DISPERSE || m_volType == GLFS_VOL_DISTRIBUTED_DISPERSE) {
        // A distributed-disperse volume is created as a disperse one, so it
        // must pass the same checks.
        if (m_dispersionFactor < 3) {
            m_log.logMessage(tag, 0, "Volume [%s] dispersion factor [%u] cannot be less than minimum value [%u]", name,
                             m_dispersionFactor, 3u);
            valid = false;
        }
        // Zero redundancy is refused, with 1 reported as the minimum.
        if (m_redundancyFactor == 0) {
            m_log.logMessage(tag, 0, "Volume [%s] redundancy factor [%u] cannot be less than minimum value [%u]", name,
                             m_redundancyFactor, 1u);
            valid = false;
        }
        // Integer halving: dispersion 3 allows redundancy 1 only (3/2 = 1), and dispersion 5
        // allows up to 2.
        if (m_redundancyFactor > m_dispersionFactor / 2) {
            m_log.logMessage(tag, 0,
                             "Volume [%s] redundancy factor [%u] cannot be greater than half of dispersion factor [%u]",
                             name, m_redundancyFactor, m_dispersionFactor);
            valid = false;
        }
        if (bricks < m_dispersionFactor) {
            m_log.logMessage(tag, 0, "Volume [%s] dispersion factor [%u] cannot be greater than number of bricks [%u]",
                             name, m_dispersionFactor, bricks);
            valid = false;
        }
    }
    return valid;
}

namespace {

// The text strictly between two positions; empty when they are out of order
// (a malformed descriptor must not read past its end).
std::string between(const std::string& text, std::string::size_type open, std::string::size_type close) {
    if (close <= open) return std::string();
    // Example: in "2 x 3 = 6" the 'x' sits at 2 and the '=' at 6, giving " 3 " with its spaces.
    return text.substr(open + 1, close - open - 1);
}

}  // namespace

// Fills the factors from m_brickCountDesc for replicate and both disperse types; other types
// return 0 untouched. Each delimiter is the first of its kind in the text. A missing one is logged
// and thrown as ZqException, and factors set before the throw keep their new values. Every return
// is 0.
int glfs_volume::extract_volume_factors() {
    static const char* const tag = "glfs_volume::extract_volume_factors";
    const std::string& desc = m_brickCountDesc;
    const char* name = m_volName.c_str();

    auto find_or_throw = [&](char delimiter) {
        const std::string::size_type pos = desc.find(delimiter);
        if (pos == std::string::npos) {
            m_log.logMessage(tag, 0, "Failed to detect delimiter {%c} in the supplied string [%s]", delimiter,
                             desc.c_str());
            throw ZqException(tag, std::string("Failed to detect delimiter {") + delimiter + "}", kSourceFile, __LINE__,
                              -1);
        }
        return pos;
    };

    // Replicate also covers Distributed-Replicate text, so the leading set count can exceed 1.
    if (m_volType == GLFS_VOL_REPLICATE) {
        // "2 x 3 = 6": two sets of three copies. An arbiter volume prints
        // its set as data bricks plus arbiters, "1 x (2 + 1) = 3"; its
        // replica set has all three bricks.
        m_distributionFactor = zqpx_utils::string_to_uint(desc);
        m_log.logMessage(tag, 2, "Volume [%s] replication desc [%s] distribution factor [%u]", name, desc.c_str(),
                         m_distributionFactor);
        // 'x' and '=' are required in both forms; the text between them picks the form by whether
        // it holds '('.
        const auto x = find_or_throw('x');
        const auto eq = find_or_throw('=');
        const std::string part = between(desc, x, eq);
        // Arbiter form: in "1 x (2 + 1) = 3" the '(' is at 4, '+' at 7 and ')' at 10, so "2 " and
        // " 1" add up to replica 3.
        if (part.find('(') == std::string::npos) {
            m_replicationFactor = zqpx_utils::string_to_uint(part);
        } else {
            const auto open = find_or_throw('(');
            const auto plus = find_or_throw('+');
            const auto close = find_or_throw(')');
            m_replicationFactor = zqpx_utils::string_to_uint(between(desc, open, plus)) +
                                  zqpx_utils::string_to_uint(between(desc, plus, close));
        }
        m_log.logMessage(tag, 0, "Volume [%s] replication desc [%s] replication factor [%u]", name, part.c_str(),
                         m_replicationFactor);
        return 0;
    }
    if (m_volType != GLFS_VOL_DISPERSE && m_volType != GLFS_VOL_DISTRIBUTED_DISPERSE) return 0;

    // Example: in "1 x (4 + 2) = 6" the '(' at 4, '+' at 7 and ')' at 10 give data 4 and
    // redundancy 2.
    m_distributionFactor = zqpx_utils::string_to_uint(desc);
    m_log.logMessage(tag, 2, "Volume [%s] dispersion desc [%s] distribution factor [%u]", name, desc.c_str(),
                     m_distributionFactor);
    const auto open = find_or_throw('(');
    const auto plus = find_or_throw('+');
    std::string part = between(desc, open, plus);
    const unsigned int data = zqpx_utils::string_to_uint(part);
    m_dispersionFactor = data;
    m_log.logMessage(tag, 2, "Volume [%s] dispersion desc [%s] dispersion factor [%u]", name, part.c_str(), data);
    const auto close = find_or_throw(')');
    part = between(desc, plus, close);
    m_redundancyFactor = zqpx_utils::string_to_uint(part);
    m_log.logMessage(tag, 2, "Volume [%s] dispersion desc [%s] redundancy factor [%u]", name, part.c_str(),
                     m_redundancyFactor);
    // Stored last as the whole set, data plus redundancy (4 + 2 = 6), which is what
    // validate_params and the dumps read; the log line above shows the data count only.
    m_dispersionFactor = data + m_redundancyFactor;
    return 0;
}

// Dumps the record at level 0: the factors that match the type, then transport and status, then
// each brick's own block.
void glfs_volume::log_info() {
    static const char* const tag = "glfs_volume::log_info";
    m_log.logMessage(tag, 0, "##########################################");
    m_log.logMessage(tag, 0, "Volume: [%s]", m_volName.c_str());
    m_log.logMessage(tag, 0, "Volume ID: [%s]", m_volId.c_str());
    auto disperse_factors = [&] {
        m_log.logMessage(tag, 0, "Dispersion Factor: %u", m_dispersionFactor);
        m_log.logMessage(tag, 0, "Redundancy Factor: %u", m_redundancyFactor);
        m_log.logMessage(tag, 0, "Distribution Factor: %u", m_distributionFactor);
    };
    switch (m_volType) {
        case GLFS_VOL_DISTRIBUTE:
            m_log.logMessage(tag, 0, "Volume Type: DISTRIBUTE");
            break;
        case GLFS_VOL_REPLICATE:
            m_log.logMessage(tag, 0, "Volume Type: REPLICATE");
            m_log.logMessage(tag, 0, "Replication Factor: %u", m_replicationFactor);
            break;
        case GLFS_VOL_DISPERSE:
            m_log.logMessage(tag, 0, "Volume Type: DISPERSE");
            disperse_factors();
            break;
        case GLFS_VOL_DISTRIBUTED_DISPERSE:
            m_log.logMessage(tag, 0, "Volume Type: DISTRIBUTED DISPERSE");
            disperse_factors();
            break;
        default:
            break;
    }
    // Transport and status print only for their known values; any other value writes no line.
    if (m_transportType == GLFS_TRANSPORT_TCP) m_log.logMessage(tag, 0, "Transport Type: tcp");
    if (m_transportType == GLFS_TRANSPORT_RDMA) m_log.logMessage(tag, 0, "Transport Type: rdma");
    if (m_volStatus == GLFS_VOL_STARTED) m_log.logMessage(tag, 0, "Status: Started");
    if (m_volStatus == GLFS_VOL_STOPPED) m_log.logMessage(tag, 0, "Status: Stopped");
    m_log.logMessage(tag, 0, "Brick count: %u", m_numBricks);
    m_log.logMessage(tag, 0, "Volume State: %u", m_volState);
    for (auto& brick : m_bricks) brick.log_info();
}

// Same content as log_info, written to stdout with tab indents so the bricks' lines nest below the
// volume's.
void glfs_volume::display_info() {
    std::cout << "\t"
              << "Volume:"
              << "\t" << m_volName << std::endl;
    std::cout << "\t\t"
              << "Volume Id:"
              << "\t" << m_volId << std::endl;
    auto disperse_factors = [&] {
        std::cout << "\t\t"
                  << "Dispersion factor:"
                  << "\t" << m_dispersionFactor << std::endl;
        std::cout << "\t\t"
                  << "Redundancy factor:"
                  << "\t" << m_redundancyFactor << std::endl;
        std::cout << "\t\t"
                  << "Distribution factor:"
                  << "\t" << m_distributionFactor << std::endl;
    };
    switch (m_volType) {
        case GLFS_VOL_DISTRIBUTE:
            std::cout << "\t\t"
                      << "Volume Type:"
                      << "\t"
                      << "Distribute" << std::endl;
            break;
        case GLFS_VOL_REPLICATE:
            std::cout << "\t\t"
                      << "Volume Type:"
                      << "\t"
                      << "Replicate" << std::endl;
            std::cout << "\t\t"
                      << "Replication factor:"
                      << "\t" << m_replicationFactor << std::endl;
            break;
        case GLFS_VOL_DISPERSE:
            std::cout << "\t\t"
                      << "Volume Type:"
                      << "\t"
                      << "Disperse" << std::endl;
            disperse_factors();
            break;
        case GLFS_VOL_DISTRIBUTED_DISPERSE:
            std::cout << "\t\t"
                      << "Volume Type: DISTRIBUTED DISPERSE" << std::endl;
            disperse_factors();
            break;
        default:
            break;
    }
    // As in log_info, an unknown transport or status prints nothing.
    if (m_transportType == GLFS_TRANSPORT_TCP)
        std::cout << "\t\t"
                  << "Transport Type:"
                  << "\t"
                  << "tcp" << std::endl;
    if (m_transportType == GLFS_TRANSPORT_RDMA)
        std::cout << "\t\t"
                  << "Transport Type:"
                  << "\t"
                  << "rdma" << std::endl;
    if (m_volStatus == GLFS_VOL_STARTED)
        std::cout << "\t\t"
                  << "Status:"
                  << "\t"
                  << "started" << std::endl;
    if (m_volStatus == GLFS_VOL_STOPPED)
        std::cout << "\t\t"
                  << "Status:"
                  << "\t"
                  << "stopped" << std::endl;
    for (auto& brick : m_bricks) brick.display_info();
}
