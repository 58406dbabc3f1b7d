// The firewall as the library sees it, read without changing it.
#pragma once

#include "zqglfs.h"

namespace zqglfs {

// "firewalld", "iptables" or "none", found the way the library finds it.
std::string firewall_kind();
// The saved host record (host and brick count per peer), read by the
// library's own reader with every command it would re-apply recorded and
// dropped.
json firewall_hosts();

}  // namespace zqglfs
