// The board's user-data area (class 8, sub-commands 0 erase, 1 write, 2 read;
// the counters use the same class with their own requests). Data moves in
// chunks of at most VK_USERDATA_CHUNK bytes, one exchange per chunk.
//
// Every chunk's reply is checked: a write or erase must be answered with one
// status byte, a read with one leading status byte and exactly the chunk; a
// reply of another length, or a status with bit 7 set, is the board refusing
// and gives -10000 (the band of class 8), so a refused transfer never reads as
// success and no byte that was not received is handed out.
#include <cstring>

#include "cmd_util.h"

using namespace vkcmd;

namespace {

constexpr uint8_t kSubErase = 0;
constexpr uint8_t kSubWrite = 1;
constexpr uint8_t kSubRead = 2;
// The single payload byte of an erase request.
constexpr uint8_t kEraseAll = 0x00;

// Offset and count must describe a range the 32-bit offset field can address.
bool range_ok(int32_t offset, uint32_t count, const void *data) {
    if (offset < 0 || (count > 0 && !data)) return false;
    return static_cast<uint64_t>(offset) + count <= 0xFFFFFFFFull;
}

}  // namespace

extern "C" {

VK_API int UserData_Erase(int32_t sn) {
    return guarded([&] {
        Payload p(1);
        p.u8(kEraseAll);
        Reply r(1);
        return rule_len_sign(transfer(sn, VK_CMD_COUNTER, kSubErase, p, r), r, 1, 1,
                             VK_ERR_COUNTER);
    });
}

VK_API int UserData_Write(int32_t sn, int32_t offset, uint32_t count, const uint8_t *data) {
    return guarded([&] {
        if (!range_ok(offset, count, data)) return VK_ERR_PARAM;
        // Progress is counted in 64 bits: a count near 4 GiB must not wrap
        // the counter back to 0 and start the transfer over.
        for (uint64_t done = 0; done < count; done += VK_USERDATA_CHUNK) {
            const uint32_t chunk = static_cast<uint32_t>(
                count - done < VK_USERDATA_CHUNK ? count - done : VK_USERDATA_CHUNK);
            Payload p(8 + chunk);
            p.u32(static_cast<uint32_t>(offset + done)).u32(chunk).bytes(data + done, chunk);
            Reply r(1);
            int rc = rule_len_sign(transfer(sn, VK_CMD_COUNTER, kSubWrite, p, r), r, 1, 1,
                                   VK_ERR_COUNTER);
            if (rc != 0) return rc;
        }
        return 0;
    });
}

VK_API int UserData_Read(int32_t sn, int32_t offset, uint32_t count, uint8_t *buffer) {
    return guarded([&] {
        if (!range_ok(offset, count, buffer)) return VK_ERR_PARAM;
        for (uint64_t done = 0; done < count; done += VK_USERDATA_CHUNK) {
            const uint32_t chunk = static_cast<uint32_t>(
                count - done < VK_USERDATA_CHUNK ? count - done : VK_USERDATA_CHUNK);
            Payload p(8);
            p.u32(static_cast<uint32_t>(offset + done)).u32(chunk);
            Reply r(1 + static_cast<size_t>(chunk));
            int rc = rule_len_sign(transfer(sn, VK_CMD_COUNTER, kSubRead, p, r), r, r.cap(),
                                   r.cap(), VK_ERR_COUNTER);
            if (rc != 0) return rc;
            std::memcpy(buffer + done, r.data() + 1, chunk);
        }
        return 0;
    });
}

}  // extern "C"
