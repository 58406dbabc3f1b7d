/*
 * Forwards hostname resolution, the loopback test and the local host lookup to the resolver that
 * is current, so a ScopedHostBackend can replace them.
 */
#include "zqhost/backend.h"
#include "zqhost/zqpx_utils.h"

namespace zqpx_utils {

int resolve_hname(const std::string& host, std::string& address) {
    return zqhost::resolver().resolve(host, address);
}

bool is_loop_back_hname(const std::string& host) {
    return zqhost::resolver().is_local(host);
}

int get_ws_hname(std::string& name, std::string& address) {
    return zqhost::resolver().local_host(name, address);
}

}  // namespace zqpx_utils
