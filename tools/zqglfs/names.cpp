/*
 * Maps the library's volume type and status enumerations to the texts gluster prints, turns the
 * type option's words back into a type, and copies string lists into JSON arrays.
 */
#include "names.h"

namespace zqglfs {

std::string type_text(glfs_volume_type type) {
    switch (type) {
        case GLFS_VOL_DISTRIBUTE:
            return "Distribute";
        case GLFS_VOL_REPLICATE:
            return "Replicate";
        case GLFS_VOL_DISPERSE:
            return "Disperse";
        case GLFS_VOL_DISTRIBUTED_DISPERSE:
            return "Distributed-Disperse";
    }
    // A value matching none of the cases leaves the switch and gives an empty text.
    return "";
}

std::string status_text(glfs_volume_status status) {
    switch (status) {
        case GLFS_VOL_STARTED:
            return "Started";
        case GLFS_VOL_STOPPED:
            return "Stopped";
    }
    return "";
}

glfs_volume_type type_from_option(const std::string& text) {
    if (text == "distribute") return GLFS_VOL_DISTRIBUTE;
    if (text == "replicate") return GLFS_VOL_REPLICATE;
    if (text == "disperse") return GLFS_VOL_DISPERSE;
    // Any word other than the three above, not only "distributed-disperse", yields the
    // distributed-disperse type.
    return GLFS_VOL_DISTRIBUTED_DISPERSE;
}

json string_list(const std::list<std::string>& items) {
    json out = json::array();
    for (const std::string& item : items) out.push_back(item);
    return out;
}

}  // namespace zqglfs
