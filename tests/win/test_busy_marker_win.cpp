// The USB busy marker between processes: a board whose marker another process
// holds is seen as busy; the name vanishes when its holder lets go or ends.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "libvelkorin.h"
#include "usb_busy_marker.h"
#include "win_check.h"

namespace {

std::string g_self;

// Child exit codes for a probe.
constexpr DWORD kProbeAcquired = 10;
constexpr DWORD kProbeBusy = 11;
constexpr DWORD kProbeFailed = 12;

std::string event_name(const char *what, DWORD pid) {
    return std::string("Local\\velkorin-test-") + what + "-" + std::to_string(pid);
}

// Runs this program again with the given arguments; returns the process handle.
HANDLE spawn(const std::string &args, DWORD *pid) {
    std::string cmd = "\"" + g_self + "\" " + args;
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi))
        return nullptr;
    ::CloseHandle(pi.hThread);
    if (pid != nullptr) *pid = pi.dwProcessId;
    return pi.hProcess;
}

DWORD wait_exit(HANDLE h) {
    DWORD code = 9999;
    if (::WaitForSingleObject(h, 15000) != WAIT_OBJECT_0) {
        ::TerminateProcess(h, 9998);
        ::WaitForSingleObject(h, 5000);
    }
    ::GetExitCodeProcess(h, &code);
    ::CloseHandle(h);
    return code;
}

// Another process asks for the marker of (bus, address) and ends at once.
DWORD probe_from_child(unsigned bus, unsigned address) {
    HANDLE h = spawn("--probe " + std::to_string(bus) + " " + std::to_string(address), nullptr);
    if (h == nullptr) return 9997;
    return wait_exit(h);
}

int child_probe(unsigned bus, unsigned address) {
    void *m = nullptr;
    const int rc =
        usb_busy_marker_acquire(static_cast<uint8_t>(bus), static_cast<uint8_t>(address), &m);
    if (rc == 0) {
        usb_busy_marker_release(&m);
        return kProbeAcquired;
    }
    return rc == VK_ERR_USB_BUSY ? kProbeBusy : kProbeFailed;
}

// Holds the marker until told to go (or 10 s pass), then ends without releasing it.
int child_hold(unsigned bus, unsigned address) {
    void *m = nullptr;
    if (usb_busy_marker_acquire(static_cast<uint8_t>(bus), static_cast<uint8_t>(address), &m) != 0)
        return 3;
    const DWORD me = ::GetCurrentProcessId();
    HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, event_name("ready", me).c_str());
    HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, event_name("go", me).c_str());
    if (ready == nullptr || go == nullptr) return 4;
    ::SetEvent(ready);
    ::WaitForSingleObject(go, 10000);
    return 0;  // the handle is left to the system to close at exit
}

WIN_TEST(MarkerNameAndArguments) {
    char name[64];
    CHECK_EQ(usb_busy_marker_name(2, 14, name, sizeof name), 23);
    CHECK_STREQ(name, "Local\\velkorin-usb-2-14");
    CHECK_EQ(usb_busy_marker_acquire(1, 1, nullptr), VK_ERR_PARAM);
    void *none = nullptr;
    usb_busy_marker_release(&none);  // ignored
    usb_busy_marker_release(nullptr);
    CHECK(none == nullptr);
}

WIN_TEST(SecondAcquireSeesTheBoardTaken) {
    void *a = nullptr, *b = reinterpret_cast<void *>(1);
    CHECK_EQ(usb_busy_marker_acquire(1, 7, &a), 0);
    CHECK(a != nullptr);
    CHECK_EQ(usb_busy_marker_acquire(1, 7, &b), VK_ERR_USB_BUSY);
    CHECK(b == nullptr);
    void *other = nullptr;
    CHECK_EQ(usb_busy_marker_acquire(1, 8, &other), 0);  // another address is free
    usb_busy_marker_release(&other);
    usb_busy_marker_release(&a);
    CHECK(a == nullptr);
    CHECK_EQ(usb_busy_marker_acquire(1, 7, &a), 0);  // the name went with the last handle
    usb_busy_marker_release(&a);
}

WIN_TEST(AnotherProcessSeesTheBoardBusy) {
    void *m = nullptr;
    CHECK_EQ(usb_busy_marker_acquire(3, 9, &m), 0);
    CHECK_EQ(probe_from_child(3, 9), kProbeBusy);
    CHECK_EQ(probe_from_child(3, 10), kProbeAcquired);
    usb_busy_marker_release(&m);
    CHECK_EQ(probe_from_child(3, 9), kProbeAcquired);
}

WIN_TEST(HolderInAnotherProcessAndItsEnd) {
    DWORD pid = 0;
    HANDLE child = spawn("--hold 4 5", &pid);
    CHECK(child != nullptr);
    if (child == nullptr) return;
    // Wait for the child to hold the marker.
    HANDLE ready = nullptr;
    for (int i = 0; i < 200 && ready == nullptr; ++i) {
        ready = ::OpenEventA(SYNCHRONIZE, FALSE, event_name("ready", pid).c_str());
        if (ready == nullptr) ::Sleep(25);
    }
    CHECK(ready != nullptr);
    if (ready != nullptr) {
        CHECK_EQ(::WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
        ::CloseHandle(ready);
    }
    void *m = nullptr;
    CHECK_EQ(usb_busy_marker_acquire(4, 5, &m), VK_ERR_USB_BUSY);
    CHECK(m == nullptr);
    HANDLE go = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, event_name("go", pid).c_str());
    CHECK(go != nullptr);
    if (go != nullptr) {
        ::SetEvent(go);
        ::CloseHandle(go);
    }
    CHECK_EQ(wait_exit(child), 0u);
    // The holder ended without releasing: the system closed its handle.
    CHECK_EQ(usb_busy_marker_acquire(4, 5, &m), 0);
    usb_busy_marker_release(&m);
}

WIN_TEST(InstanceIdLookupWithoutSuchDevice) {
    char out[128] = "x";
    const uint8_t ports[] = {1, 4};
    // No board of these ids is attached here: no text, no failure.
    CHECK_EQ(usb_instance_id_tail(0x0483, 0x7918, ports, 2, out, sizeof out), 0);
    CHECK_STREQ(out, "");
    CHECK_EQ(usb_instance_id_tail(0x0483, 0x7918, nullptr, 0, out, sizeof out), 0);
    CHECK_EQ(usb_instance_id_tail(0x0483, 0x7918, ports, 2, nullptr, 10), VK_ERR_PARAM);
}

}  // namespace

int main(int argc, char **argv) {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    g_self.assign(path, n);
    if (argc == 4 && std::string(argv[1]) == "--probe")
        return child_probe(static_cast<unsigned>(std::atoi(argv[2])),
                           static_cast<unsigned>(std::atoi(argv[3])));
    if (argc == 4 && std::string(argv[1]) == "--hold")
        return child_hold(static_cast<unsigned>(std::atoi(argv[2])),
                          static_cast<unsigned>(std::atoi(argv[3])));
    return wincheck::run(argc > 1 ? argv[1] : nullptr);
}
