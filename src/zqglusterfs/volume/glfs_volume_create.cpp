// glfs_volume: volume creation, start, stop, sync, options, and the
// node-balanced brick order used by create and add-brick.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "glfs_command.h"
#include "glfs_option_text.h"
#include "glfs_secret_option.h"
#include "glfs_volume.h"
#include "glfs_volume_internal.h"
#include "zqhost/zq_exception.h"
#include "zqhost/zqpx_utils.h"

using glfs_volume_internal::kSourceFile;

namespace {

// Answers gluster's confirmation questions with yes.
const char* const kNoPrompt = " --mode=script";

}  // namespace

int glfs_volume::create_volume() {
    static const char* const tag = "glfs_volume::create_volume";
    const char* name = m_volName.c_str();
    int result = create_volume_stopped();
    try {
        result = start_volume();
    } catch (const ZqException& e) {
        m_log.logMessage(tag, 0, "Failed to start volume [%s]", name);
        throw ZqException(e);
    }
    m_log.logMessage(tag, 0, "Succesfully started volume [%s]", name);
    return result;
}

int glfs_volume::create_volume_stopped() {
    // Logged under create_volume's tag: to the log this is its first half.
    static const char* const tag = "glfs_volume::create_volume";
    const char* name = m_volName.c_str();
    m_log.logMessage(tag, 0, "Received request to create a new GlusterFS volume [%s]", name);
    if (!validate_params()) {
        m_log.logMessage(tag, 0, "Volume [%s] parameter validation failed", name);
        throw ZqException(tag, "Gluster volume parameter validation failed", kSourceFile, __LINE__, -1);
    }
    try {
        switch (m_volType) {
            case GLFS_VOL_DISTRIBUTE:
                create_distributed_volume();
                break;
            case GLFS_VOL_REPLICATE:
                create_replication_volume();
                break;
            case GLFS_VOL_DISPERSE:
            case GLFS_VOL_DISTRIBUTED_DISPERSE:
                // gluster makes a disperse volume distributed when the brick
                // list holds several disperse sets, so both types share the
                // disperse create; without it a distributed-disperse request
                // would "succeed" with no volume behind it.
                create_disperse_volume();
                break;
            default:
                break;
        }
    } catch (const ZqException& e) {
        m_log.logMessage(tag, 0, "Failed to create volume [%s]", name);
        throw ZqException(e);
    }
    m_log.logMessage(tag, 0, "Succesfully created volume [%s]", name);
    return 0;
}

int glfs_volume::create_distributed_volume() {
    static const char* const tag = "glfs_volume::create_distributed_volume";
    glfs_command command(glfs_kind::gluster_change, "gluster volume create");
    command.arg(m_volName);
    for (const auto& brick : m_bricks) command.arg(brick.get_brick_path());
    m_log.logMessage(tag, 0, "Volume [%s] distribution volume will be created using command [%s]", m_volName.c_str(),
                     command.c_str());
    command.run_or_throw(tag, kSourceFile, [&](const char* err) {
        m_log.logMessage(tag, 0, "Volume [%s] distribution volume creation failed with error [%s]", m_volName.c_str(),
                         err);
    });
    m_log.logMessage(tag, 0, "Succesfully created distribution volume [%s]", m_volName.c_str());
    return 0;
}

int glfs_volume::create_replication_volume() {
    static const char* const tag = "glfs_volume::create_replication_volume";
    glfs_command command(glfs_kind::gluster_change, "gluster volume create");
    command.arg(m_volName).text(" rep").arg(zqpx_utils::uint_to_string(m_replicationFactor));
    for (const auto& brick : m_bricks) command.arg(brick.get_brick_path());
    m_log.logMessage(tag, 0, "Volume [%s] replication volume will be created using command [%s]", m_volName.c_str(),
                     command.c_str());
    command.run_or_throw(tag, kSourceFile, [&](const char* err) {
        m_log.logMessage(tag, 0, "Volume [%s] replication volume creation failed with error [%s]", m_volName.c_str(),
                         err);
    });
    m_log.logMessage(tag, 0, "Succesfully created replication volume [%s]", m_volName.c_str());
    return 0;
}

int glfs_volume::create_disperse_volume() {
    static const char* const tag = "glfs_volume::create_disperse_volume";
    glfs_command command(glfs_kind::gluster_change, "gluster volume create");
    command.arg(m_volName)
        .text(" disperse")
        .arg(zqpx_utils::uint_to_string(m_dispersionFactor))
        .text(" redundancy")
        .arg(zqpx_utils::uint_to_string(m_redundancyFactor))
        .append(glfs_volume_internal::sorted_bricks(m_log, m_volName, m_dispersionFactor, m_bricks))
        .text(" force ");
    m_log.logMessage(tag, 0, "Volume [%s] disperse volume will be created using command [%s]", m_volName.c_str(),
                     command.c_str());
    command.run_or_throw(tag, kSourceFile, [&](const char* err) {
        m_log.logMessage(tag, 0, "Volume [%s] disperse volume creation failed with error [%s]", m_volName.c_str(), err);
    });
    m_log.logMessage(tag, 0, "Succesfully created disperse volume [%s]", m_volName.c_str());
    return 0;
}

int glfs_volume::start_volume() {
    static const char* const tag = "glfs_volume::start_volume";
    const glfs_command command = glfs_command(glfs_kind::gluster_change, "gluster volume start").arg(m_volName);
    m_log.logMessage(tag, 0, "Volume [%s] will be started using command [%s]", m_volName.c_str(), command.c_str());
    command.run_or_throw(tag, kSourceFile, [&](const char* err) {
        m_log.logMessage(tag, 0, "Failed to start volume [%s] error [%s]", m_volName.c_str(), err);
    });
    m_log.logMessage(tag, 0, "Succesfully started volume [%s]", m_volName.c_str());
    return 0;
}

int glfs_volume::stop_volume() {
    static const char* const tag = "glfs_volume::stop_volume";
    // gluster asks to confirm a stop; with no answer on its input it does
    // nothing yet exits 0, so the confirmation is given up front.
    const glfs_command command =
        glfs_command(glfs_kind::gluster_change, "gluster volume stop").arg(m_volName).text(kNoPrompt);
    m_log.logMessage(tag, 0, "Volume [%s] will be stopped using command [%s]", m_volName.c_str(), command.c_str());
    command.run_or_throw(tag, kSourceFile, [&](const char* err) {
        m_log.logMessage(tag, 0, "Failed to stop volume [%s] error [%s]", m_volName.c_str(), err);
    });
    m_log.logMessage(tag, 0, "Succesfully stopped volume [%s]", m_volName.c_str());
    return 0;
}

int glfs_volume::sync_volume(std::string host) {
    static const char* const tag = "glfs_volume::sync_volume";
    // Like stop, an unanswered sync confirmation would end in a silent no-op.
    const glfs_command command =
        glfs_command(glfs_kind::gluster_change, "gluster volume sync").arg(host).arg(m_volName).text(kNoPrompt);
    m_log.logMessage(tag, 0, "Volume [%s] will be synced using command [%s]", m_volName.c_str(), command.c_str());
    command.run_or_throw(tag, kSourceFile, [&](const char* err) {
        m_log.logMessage(tag, 0, "Failed to sync volume [%s] error [%s]", m_volName.c_str(), err);
    });
    m_log.logMessage(tag, 0, "Succesfully synced volume [%s]", m_volName.c_str());
    return 0;
}

int glfs_volume::set_volume_tunable_param(std::string param, std::string value) {
    static const char* const tag = "glfs_volume::set_volume_tunable_param";
    glfs_command command =
        glfs_command(glfs_kind::gluster_change, "gluster volume set").arg(m_volName).arg(param).arg(value);
    // gluster reads key and value again after the shell: what it would
    // turn into a file read or extra lines never runs.
    const std::string why = glfs_option_text::refusal(param, value);
    if (!why.empty()) command.refuse(why);
    // The value of an option that looks secret never reaches the log, nor
    // does a refused key and value (a line end would split the log line).
    const std::string shown =
        !why.empty()
            ? glfs_command(glfs_kind::gluster_change, "gluster volume set").arg(m_volName).str() + " <refused option>"
        : glfs_secret_option::looks_secret(param)
            ? glfs_command(glfs_kind::gluster_change, "gluster volume set").arg(m_volName).arg(param).str() +
                  " <hidden>"
            : command.str();
    const std::string key = why.empty() ? param : std::string("<refused>");
    m_log.logMessage(tag, 2, "Volume [%s] parameter [%s] will be set using command [%s]", m_volName.c_str(),
                     key.c_str(), shown.c_str());
    command.run_or_throw(tag, kSourceFile, [&](const char* err) {
        m_log.logMessage(tag, 0, "Volume [%s] failed to set parameter [%s] command [%s] failed error [%s]",
                         m_volName.c_str(), key.c_str(), shown.c_str(), err);
    });
    return 0;
}

std::string glfs_volume::create_sorted_brick_list(std::list<glfs_brick>& bricks) {
    return glfs_volume_internal::sorted_bricks(m_log, m_volName, m_dispersionFactor, bricks).str();
}

glfs_command glfs_volume_internal::sorted_bricks(glfs_debug& log, const std::string& volume, unsigned int dispersion,
                                                 const std::list<glfs_brick>& bricks) {
    static const char* const tag = "glfs_volume::create_sorted_brick_list";
    const char* name = volume.c_str();

    // Node order is ascending byte order of the host names.
    std::map<std::string, std::vector<std::string>> by_host;
    for (const auto& brick : bricks) by_host[brick.get_host_name()].push_back(brick.get_brick_path());

    std::uint64_t minimum = 0xFFFFFF;
    std::size_t longest = 0;
    for (const auto& [host, list] : by_host) {
        if (list.size() < minimum) minimum = list.size();
        if (list.size() > longest) longest = list.size();
    }
    const std::uint64_t hosts = by_host.size();
    log.logMessage(tag, 0, "Volume [%s] num of nodes [%u] minimum number of bricks on each node [%u]", name,
                   static_cast<unsigned int>(hosts), static_cast<unsigned int>(minimum));

    if (dispersion > minimum * hosts) {
        log.logMessage(tag, 0,
                       "Volume [%s] number of nodes [%u] minimum bricks per node [%u] does not satisfy dispersion "
                       "factor [%u]",
                       name, static_cast<unsigned int>(hosts), static_cast<unsigned int>(minimum), dispersion);
        throw ZqException(tag, "Combination of number of nodes and Bricks per node does not satisfy dispersion factor",
                          kSourceFile, __LINE__, -1);
    }

    // Without a dispersion factor (distribute and replicate volumes) there
    // are no disperse sets to fill: every brick is kept, still interleaved
    // by node.
    std::size_t per_host = longest;
    if (dispersion != 0) {
        std::uint64_t total = minimum * hosts;
        total -= total % dispersion;
        per_host = static_cast<std::size_t>(total / hosts);
    }

    glfs_command list;
    std::size_t ordered = 0;
    for (std::size_t pass = 0; pass < per_host; ++pass) {
        for (const auto& [host, paths] : by_host) {
            if (pass < paths.size()) {
                list.arg(paths[pass]);
                ++ordered;
            }
        }
    }
    // Whole passes over the nodes need not make whole disperse sets (three
    // nodes, two bricks each, dispersion 4: one pass of three bricks); gluster
    // would refuse such a create only after validation had passed.
    if (dispersion != 0 && (ordered == 0 || ordered % dispersion != 0)) {
        log.logMessage(tag, 0,
                       "Volume [%s] sorted brick list of [%u] bricks on [%u] nodes is not a multiple of dispersion "
                       "factor [%u]",
                       name, static_cast<unsigned int>(ordered), static_cast<unsigned int>(hosts), dispersion);
        throw ZqException(tag,
                          "Sorted brick list of " + std::to_string(ordered) + " bricks on " + std::to_string(hosts) +
                              " nodes is not a multiple of dispersion factor " + std::to_string(dispersion),
                          kSourceFile, __LINE__, -1);
    }
    log.logMessage(tag, 0, "Volume [%s] Created sorted brick list [%s]", name, list.c_str());
    return list;
}
