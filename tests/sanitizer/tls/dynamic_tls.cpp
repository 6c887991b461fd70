// Runs under the ThreadSanitizer job's own options and checks two things of
// them, with a library loaded at run time whose thread-local lives in a
// block glibc allocates with malloc (as the device library's does):
//
//   survive LIB  The block lands right after 16 bytes that hold a pointer-
//                sized value and a small one. A runtime that takes those
//                bytes for a header of the block clears the shadow of a
//                range spanning most of the address space and dies; with the
//                job's options the program goes on. Prints "survived".
//   race LIB     One thread writes its thread-local, another reads it through
//                a pointer without ordering: the race must still be reported.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

int *(*valueAddress)();
void (*valueWrite)(int);

void *survive(void *) {
    // A 4-byte thread-local's block comes from the smallest size class: find
    // one of its slots 16 bytes into a page whose neighbour before it is
    // ours to fill.
    std::vector<char *> slots;
    std::map<std::uintptr_t, char *> byAddress;
    for (int i = 0; i < 20000; ++i) {
        slots.push_back(static_cast<char *>(std::malloc(4)));
        byAddress[reinterpret_cast<std::uintptr_t>(slots.back())] = slots.back();
    }
    char *target = nullptr;
    char *neighbour = nullptr;
    for (const auto &[at, slot] : byAddress) {
        if (at % 4096 != 16) continue;
        if (const auto before = byAddress.find(at - 16); before != byAddress.end()) {
            target = slot;
            neighbour = before->second;
            break;
        }
    }
    if (target == nullptr) {
        std::puts("no slot 16 bytes into a page: the check could not be set up");
        std::exit(2);
    }
    // What the neighbour holds, read as {size, start}: about 127 TiB from
    // 4 GiB on. Written through the neighbour's own pointer (volatile: the
    // stores must reach memory before the thread-local is touched).
    volatile std::uintptr_t *held = reinterpret_cast<volatile std::uintptr_t *>(neighbour);
    held[0] = 0x7F10E50E4400u;
    held[1] = 0x100010000u;
    const auto targetAt = reinterpret_cast<std::uintptr_t>(target);
    std::free(target);  // this thread's next small allocation takes it back
    valueWrite(1);      // the first touch allocates the block
    if (reinterpret_cast<std::uintptr_t>(valueAddress()) != targetAt) {
        std::puts("the block did not take the planted slot: nothing was checked");
        std::exit(2);
    }
    std::puts("survived");
    for (char *slot : slots)
        if (slot != target) std::free(slot);
    return nullptr;
}

std::atomic<int *> shared{nullptr};

void *owner(void *) {
    shared.store(valueAddress(), std::memory_order_release);  // hands over the address only
    valueWrite(2);
    return nullptr;
}

void *reader(void *) {
    int *p = nullptr;
    while ((p = shared.load(std::memory_order_acquire)) == nullptr) {
    }
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(*p));  // unordered read
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 || (std::strcmp(argv[1], "survive") != 0 && std::strcmp(argv[1], "race") != 0)) {
        std::fprintf(stderr, "usage: %s survive|race LIBRARY\n", argv[0]);
        return 2;
    }
    void *lib = dlopen(argv[2], RTLD_NOW);
    if (lib == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    valueAddress = reinterpret_cast<int *(*)()>(dlsym(lib, "value_address"));
    valueWrite = reinterpret_cast<void (*)(int)>(dlsym(lib, "value_write"));
    if (valueAddress == nullptr || valueWrite == nullptr) return 2;
    pthread_t a{};
    pthread_t b{};
    if (std::strcmp(argv[1], "survive") == 0) {
        pthread_create(&a, nullptr, survive, nullptr);
        pthread_join(a, nullptr);
        return 0;
    }
    pthread_create(&a, nullptr, owner, nullptr);
    pthread_create(&b, nullptr, reader, nullptr);
    pthread_join(a, nullptr);
    pthread_join(b, nullptr);
    std::puts("no race reported");
    return 0;
}
