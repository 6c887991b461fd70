// The device registry: ring order, look-ups from the tail, per-type clearing,
// listing limits, and a race-free first use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dev_list.h"
#include "libvelkorin.h"

namespace {

// The record comes from new and is handed over through vk_list_add, after which the registry holds
// the pointer. The default open_count of 0 makes a USB record count as closed.
vk_device_t *make(int32_t sn, int type, int open_count = 0) {
    auto *d = new vk_device_t();
    d->sn = sn;
    d->type = type;
    d->usb.open_count = open_count;
    return d;
}

// Serial numbers of the whole ring from the oldest record to the newest.
std::vector<int32_t> ring_order() {
    // The caller must not already hold the registry lock. It is held here for the whole walk
    // because the next pointers are followed directly. An empty registry gives an empty vector.
    std::vector<int32_t> out;
    std::lock_guard<std::mutex> lk(vk_registry_lock());
    // Any record leads round the ring; the sentinel has type 0.
    std::vector<int32_t> all;
    // One record of whichever type turns up first is enough, since all types share one ring.
    for (int t : {VK_DEV_USB, VK_DEV_NET, VK_DEV_SERIAL}) {
        int32_t buf[VK_MAX_DEVICES];
        int n = vk_list_get_sn(buf, VK_MAX_DEVICES, t);
        if (n > 0) {
            vk_device_t *d = vk_list_get_handle(buf[0]);
            vk_device_t *s = d;
            while (s->type != 0) s = s->next;  // the sentinel
            // Records are appended at the tail, so the one after the sentinel is the oldest. With
            // 10 then 11 added, a start at 10 moves on to 11 and the sentinel, and this loop then
            // yields 10, 11.
            for (vk_device_t *p = s->next; p != s; p = p->next) out.push_back(p->sn);
            return out;
        }
    }
    return out;
}

// Serial numbers in the order the delete callback saw them; clear_all empties it between tests.
std::vector<int32_t> deleted;
void record_delete(vk_device_t *d) { deleted.push_back(d->sn); }

class Registry : public ::testing::Test {
  protected:
    // The registry is shared by the whole process, so records left by tests outside this fixture
    // are dropped before each test too.
    void SetUp() override { clear_all(); }
    void TearDown() override { clear_all(); }
    static void clear_all() {
        for (int t : {VK_DEV_USB, VK_DEV_NET, VK_DEV_SERIAL}) vk_list_clear(t, nullptr);
        deleted.clear();
    }
};

}  // namespace

// Declared first so that, run alone or as the whole program, it is the
// process's first use of the registry: many threads set the ring up at once.
TEST(RegistryFirstUse, ConcurrentFirstOperations) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 50;
    // Holds the threads back until all are created, so that their first adds overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([t, &go] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread has its own range, as 50 is below the step of 1000: thread 0 uses
                // 100000 to 100049, thread 7 uses 107000 to 107049.
                int32_t sn = 100000 + t * 1000 + i;
                vk_list_add(make(sn, VK_DEV_NET));
                ASSERT_NE(vk_list_get_handle(sn), nullptr);
            }
        });
    }
    go = true;
    for (auto &th : ts) th.join();
    // A null array asks for the count alone. An insertion lost to a race would leave fewer than
    // 400.
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_NET), kThreads * kPerThread);
    vk_list_clear(VK_DEV_NET, nullptr);
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_NET), 0);
}

TEST_F(Registry, NewestRecordWinsADuplicateSerialNumber) {
    vk_device_t *older = make(77, VK_DEV_USB);
    vk_device_t *newer = make(77, VK_DEV_NET);
    vk_list_add(older);
    vk_list_add(make(78, VK_DEV_USB));
    vk_list_add(newer);
    std::lock_guard<std::mutex> lk(vk_registry_lock());
    EXPECT_EQ(vk_list_get_handle(77), newer);
    EXPECT_EQ(vk_list_get_handle(79), nullptr);
}

TEST_F(Registry, ClearingOneTypeKeepsTheOthersInOrder) {
    const int types[] = {VK_DEV_USB, VK_DEV_NET,    VK_DEV_SERIAL, VK_DEV_NET,
                         VK_DEV_USB, VK_DEV_SERIAL, VK_DEV_NET};
    for (int i = 0; i < 7; ++i) vk_list_add(make(10 + i, types[i]));
    ASSERT_EQ(ring_order(), (std::vector<int32_t>{10, 11, 12, 13, 14, 15, 16}));

    // The network records sit at indexes 1, 3 and 6, so this unlinks from the middle and also the
    // tail, which the later append depends on.
    vk_list_clear(VK_DEV_NET, record_delete);
    EXPECT_EQ(deleted, (std::vector<int32_t>{11, 13, 16}));
    EXPECT_EQ(ring_order(), (std::vector<int32_t>{10, 12, 14, 15}));

    // Appending after a clear still goes to the tail.
    vk_list_add(make(20, VK_DEV_NET));
    EXPECT_EQ(ring_order(), (std::vector<int32_t>{10, 12, 14, 15, 20}));
}

TEST_F(Registry, ListingByTypeNewestFirstAndBounded) {
    vk_list_add(make(1, VK_DEV_USB));
    vk_list_add(make(2, VK_DEV_NET));
    vk_list_add(make(3, VK_DEV_USB));
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_USB), 2);
    int32_t sns[VK_MAX_DEVICES];
    EXPECT_EQ(vk_list_get_all_sn(sns, VK_DEV_USB), 2);
    EXPECT_EQ(sns[0], 3);
    EXPECT_EQ(sns[1], 1);

    // More records than the export's limit: it writes exactly VK_MAX_DEVICES.
    for (int i = 0; i < VK_MAX_DEVICES + 10; ++i) vk_list_add(make(1000 + i, VK_DEV_SERIAL));
    // The 16 extra slots keep the marker -7 unless the listing writes past its limit.
    std::vector<int32_t> big(VK_MAX_DEVICES + 16, -7);
    // The count without an array is not capped, so it can exceed what a listing writes.
    EXPECT_EQ(vk_list_get_all_sn(nullptr, VK_DEV_SERIAL), VK_MAX_DEVICES + 10);
    EXPECT_EQ(vk_list_get_all_sn(big.data(), VK_DEV_SERIAL), VK_MAX_DEVICES);
    EXPECT_EQ(big[0], 1000 + VK_MAX_DEVICES + 9);
    for (size_t i = VK_MAX_DEVICES; i < big.size(); ++i) EXPECT_EQ(big[i], -7) << i;

    // The internal form honours its capacity and still counts everything.
    int32_t two[3] = {-7, -7, -7};
    EXPECT_EQ(vk_list_get_sn(two, 2, VK_DEV_SERIAL), VK_MAX_DEVICES + 10);
    EXPECT_EQ(two[2], -7);
}

TEST_F(Registry, UsbPurgeAndBusAddressLookUpSeeOnlyOpenRecords) {
    vk_device_t *open_rec = make(30, VK_DEV_USB, 1);
    open_rec->usb.bus = 2;
    open_rec->usb.addr = 5;
    vk_device_t *closed_rec = make(31, VK_DEV_USB, 0);
    closed_rec->usb.bus = 2;
    closed_rec->usb.addr = 6;
    vk_list_add(open_rec);
    vk_list_add(closed_rec);
    vk_list_add(make(32, VK_DEV_NET));
    // A negative open count is treated as closed, so the purge takes 33 along with 31. Record 32
    // also has a count of 0 but stays, being a network record.
    vk_list_add(make(33, VK_DEV_USB, -1));

    {
        std::lock_guard<std::mutex> lk(vk_registry_lock());
        EXPECT_EQ(vk_list_find_usb_by_bus_addr(2, 5), open_rec);
        // Record 31 has this bus and address, but its open count is 0.
        EXPECT_EQ(vk_list_find_usb_by_bus_addr(2, 6), nullptr);
    }
    vk_list_purge_closed_usb(record_delete);
    EXPECT_EQ(deleted, (std::vector<int32_t>{31, 33}));
    EXPECT_EQ(ring_order(), (std::vector<int32_t>{30, 32}));
}

TEST_F(Registry, RemoveOneRecord) {
    vk_device_t *a = make(40, VK_DEV_SERIAL);
    vk_device_t *b = make(41, VK_DEV_SERIAL);
    vk_list_add(a);
    vk_list_add(b);
    EXPECT_TRUE(vk_list_remove(a, record_delete));
    EXPECT_EQ(deleted, (std::vector<int32_t>{40}));
    EXPECT_EQ(ring_order(), (std::vector<int32_t>{41}));
    vk_device_t stray;
    // A record that was never added is answered with false, as is null.
    EXPECT_FALSE(vk_list_remove(&stray, record_delete));
    EXPECT_FALSE(vk_list_remove(nullptr, nullptr));
}
