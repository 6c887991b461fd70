// A private LAN of the test process's own, nested in the suite's private
// network namespace.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace systest {

// The suite's programs run side by side in one namespace, and a board that
// answers broadcast discovery would show up in every other program's scans.
// So the process moves into a network namespace of its own, nested in the
// private one, with the same private LAN.
inline bool own_lan(std::string *why) {
    static int state = 0;  // 0 not tried, 1 done, -1 failed
    if (state == 0) {
        state = -1;
        if (unshare(CLONE_NEWNET) != 0) {
            *why = "cannot make a network namespace of its own (needs root)";
            return false;
        }
        const int rc = std::system(
            "ip link set lo up && ip link add vkhost type veth peer name vklan && "
            "ip addr add 10.213.7.1/24 dev vkhost && ip addr add 10.213.7.2/24 dev vklan && "
            "ip link set vkhost up && ip link set vklan up");
        if (rc != 0) {
            *why = "cannot set up the private LAN in the nested namespace";
            return false;
        }
        auto running = [](const char *name) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            ifreq ifr{};
            std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
            const bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING);
            ::close(fd);
            return up;
        };
        for (int i = 0; i < 200 && !(running("vkhost") && running("vklan")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = 1;
    }
    if (state < 0 && why->empty()) *why = "no network namespace of its own";
    return state > 0;
}

}  // namespace systest
