#include <cerrno>
#include <fstream>
#include <sstream>

#include "zqhost/backend.h"
#include "zqhost/zqpx_utils.h"

namespace zqpx_utils {

// A node without a module list (a kernel without module support, or a
// container without /proc/modules) has no loadable modules loaded: that is an
// empty list and success. A list that exists but cannot be read is a failure.
int get_lkm_list(std::list<std::string>& modules) {
    std::ifstream in(zqhost::tables().module_list_path());
    if (!in) return errno == ENOENT ? 0 : -1;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        if (words >> name) modules.push_back(name);
    }
    return in.bad() ? -1 : 0;
}

}  // namespace zqpx_utils
