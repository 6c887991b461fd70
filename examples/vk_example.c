/* A small C99 program against the public header: sets the library log level
 * and reads it back, sends the log to a callback, and converts bytes. */
#include <stdio.h>
#include <string.h>

#include "libvelkorin.h"

static int lines_seen = 0;

static int on_log_line(int level, const char *line) {
    ++lines_seen;
    printf("log (level %d): %s", level, line);
    return 0;
}

int main(void) {
    uint8_t bytes[8];
    uint64_t back;
    uint32_t word = 0x11223344u;
    int32_t sns[VK_MAX_DEVICES];
    int i;

    idebug_set_log_cb(on_log_line);
    idebug_set_log_level(3);
    printf("log level: %d\n", idebug_get_log_level());
    idebug_set_log_level(9);
    printf("log level after asking for 9: %d\n", idebug_get_log_level());
    idebug_set_log_level(0);
    idebug_set_log_cb(NULL);

    kx_Convert_U64ToMSBBytes(0x0102030405060708ull, bytes);
    printf("MSB first:");
    for (i = 0; i < 8; ++i) printf(" %02X", bytes[i]);
    printf("\n");
    back = kx_Convert_LSBBytesToU64(bytes);
    printf("read back LSB first: 0x%016llX\n", (unsigned long long)back);

    kx_EndianExchange(&word, 4);
    printf("0x11223344 exchanged: 0x%08lX\n", (unsigned long)word);

    printf("USB boards registered: %d (vendor id %d)\n", vk_list_get_all_sn(sns, VK_DEV_USB),
           UsbDevice_GetVid());
    return (lines_seen > 0 && bytes[0] == 1 && back == 0x0807060504030201ull) ? 0 : 1;
}
