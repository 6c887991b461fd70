// Whether this process sees exactly the private test network of scripts/test:
// loopback and the veth pair vkhost/vklan, nothing that reaches a real network.
// Everything that scans (and so broadcasts) checks this first.
#pragma once

#include <ifaddrs.h>

#include <set>
#include <string>

namespace vksim {

inline bool in_private_test_network() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    // Linux lists every interface here (an AF_PACKET entry each), with or
    // without an address.
    std::set<std::string> names;
    for (ifaddrs *a = list; a != nullptr; a = a->ifa_next)
        if (a->ifa_name != nullptr) names.insert(a->ifa_name);
    freeifaddrs(list);
    return names == std::set<std::string>{"lo", "vkhost", "vklan"};
}

}  // namespace vksim
