// glfs_subvol: one replica or disperse set of a volume and its bricks.
#include "glfs_volume.h"

glfs_subvol::glfs_subvol(std::string name, std::string second) : m_name(std::move(name)), m_second(std::move(second)) {
    m_log.logMessage("glfs_subvol::glfs_subvol", 0, "Sub volume [%s]", m_name.c_str());
}

void glfs_subvol::add_bricks(std::list<std::string> bricks) {
    m_bricks.splice(m_bricks.end(), bricks);
}
