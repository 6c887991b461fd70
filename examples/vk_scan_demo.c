/* Where a program that uses libvelkorin starts: find the boards on every
 * transport, open one, exchange a few commands with it, and close it.
 *
 *   vk_scan_demo [--subnet TEXT] [--sn SN]
 *       scan USB, the network (broadcast on every interface, then the unicast
 *       sweep of TEXT, such as 192.168.2 or 192.168.2.50) and the serial links,
 *       then open board SN, or the first board that is not busy
 *   vk_scan_demo --add TEXT
 *       no scan: add one board by its IPv4 address or its serial port
 *       (/dev/ttyCH343USB0), then open it
 *   vk_scan_demo --help
 *       the usage, on standard output
 *
 * Every call of the library returns an int: 0, or a count, on success; a
 * negative code on failure (-3: no such board, -1006: the USB board is held by
 * another program, -2005: the board did not answer in time; the header lists
 * them). A few exports pass a board's own refusal on as a positive code, so
 * this program treats anything but 0 as a failure of a command.
 *
 * A network scan broadcasts on every network interface: run it only on a
 * network of your own (scripts/sim_boards.sh starts simulated boards in a
 * private network namespace for that).
 *
 * Exit status: 0 all went well (or the usage was asked for), 1 a command
 * failed, 2 bad usage, 3 no board. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libvelkorin.h"

/* Room for every board a scan may report: each transport's scan writes at
 * most VK_MAX_DEVICES serial numbers. */
static int32_t found[3 * VK_MAX_DEVICES];
static int found_count = 0;

static const char *type_name(int32_t type) {
    switch (type) {
        case VK_DEV_USB:
            return "USB";
        case VK_DEV_NET:
            return "network";
        case VK_DEV_SERIAL:
            return "serial link";
        default:
            return "unknown transport";
    }
}

/* Prints what a call returned; non-zero for a failure. */
static int report(const char *what, int rc) {
    if (rc == 0)
        printf("  %-34s ok\n", what);
    else
        printf("  %-34s FAILED (code %d)\n", what, rc);
    return rc != 0;
}

/* One transport's scan. Device_Scan does all three in one call, but it stops at
 * a USB failure (no access to the USB buses, say); scanning each transport on
 * its own lets the others go on. */
static void scan(const char *name, int (*scan_fn)(int32_t *)) {
    int32_t sns[VK_MAX_DEVICES];
    int n = scan_fn(sns), i;
    if (n < 0) {
        printf("%s scan failed (code %d); going on without it\n", name, n);
        return;
    }
    printf("%s scan: %d board(s)\n", name, n);
    for (i = 0; i < n && found_count < (int)(sizeof found / sizeof found[0]); ++i)
        found[found_count++] = sns[i];
}

/* One line per registered board: serial number, transport, and what the scan
 * already knows of it. */
static void list_board(int32_t sn) {
    int32_t type = 0;
    char ip[VK_IP_TEXT_LEN] = "";
    char model[VK_NET_MODEL_LEN] = "", sw[VK_NET_VERSION_LEN] = "", peer[VK_NET_PEER_LEN] = "";
    int32_t busy = 0;

    if (Device_GetType(sn, &type) != 0) return;
    printf("  SN %d on %s", (int)sn, type_name(type));
    if (type == VK_DEV_NET && Device_GetIP(sn, ip) == 0) printf(" at %s", ip);
    /* A board added by address has not answered a discovery: no model yet. */
    if (type == VK_DEV_NET && NetDevice_GetBroadcastInfo(sn, model, sw, &busy, peer) == 0 &&
        model[0] != '\0') {
        printf(": model %s, firmware %s", model, sw);
        if (busy) printf(", busy with %s", peer);
    }
    if (type == VK_DEV_USB && UsbDevice_IsBusy(sn) == 1) printf(": busy, held by another program");
    printf("\n");
}

static int is_busy(int32_t sn) {
    int32_t type = 0, busy = 0;
    char model[VK_NET_MODEL_LEN], sw[VK_NET_VERSION_LEN], peer[VK_NET_PEER_LEN];
    if (Device_GetType(sn, &type) != 0) return 1;
    if (type == VK_DEV_USB) return UsbDevice_IsBusy(sn) == 1;
    if (type == VK_DEV_NET)
        return NetDevice_GetBroadcastInfo(sn, model, sw, &busy, peer) == 0 && busy;
    return 0;
}

static void on_event(int32_t sn, int32_t event, void *user) {
    (void)user;
    printf("  (board %d: %s)\n", (int)sn,
           event == VK_EVENT_HEARTBEAT_LOST ? "heartbeat lost" : "heartbeat back");
}

/* The usage text: on standard output with exit status 0 when it was asked
 * for (--help), on standard error with status 2 after a wrong option. */
static int usage(FILE *out, int status) {
    fprintf(out,
            "usage: vk_scan_demo [--subnet TEXT] [--sn SN]\n"
            "       vk_scan_demo --add IP-OR-SERIAL-PORT\n"
            "       vk_scan_demo --help\n");
    return status;
}

int main(int argc, char **argv) {
    const char *subnet = NULL, *add = NULL, *want = NULL;
    int32_t sn = 0, level = -1;
    char model[VK_TEXT_SIZE] = "", fw[VK_TEXT_SIZE] = "";
    int i, failures = 0;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--subnet") == 0 && i + 1 < argc)
            subnet = argv[++i];
        else if (strcmp(argv[i], "--add") == 0 && i + 1 < argc)
            add = argv[++i];
        else if (strcmp(argv[i], "--sn") == 0 && i + 1 < argc)
            want = argv[++i];
        else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0)
            return usage(stdout, 0);
        else
            return usage(stderr, 2);
    }
    if (add != NULL && (subnet != NULL || want != NULL)) return usage(stderr, 2);

    /* 1. Find the boards. */
    if (add != NULL) {
        int rc = Device_Add(add, &sn);
        if (rc != 0) {
            printf("adding %s failed (code %d)\n", add, rc);
            return 3;
        }
        printf("added %s as board SN %d\n", add, (int)sn);
        found[found_count++] = sn;
    } else {
        NetDevice_SetScanSubnet(subnet); /* NULL: broadcast only */
        scan("USB", UsbDevice_Scan);
        scan("network", NetDevice_Scan);
        scan("serial-link", CH343Dev_Scan);
    }
    if (found_count == 0) {
        printf("no board found\n");
        return 3;
    }
    printf("boards:\n");
    for (i = 0; i < found_count; ++i) list_board(found[i]);

    /* 2. Choose one: the one asked for, or the first that nobody else holds. */
    if (want != NULL) {
        char *end = NULL;
        long v = strtol(want, &end, 10);
        if (end == want || *end != '\0') return usage(stderr, 2);
        sn = (int32_t)v;
    } else if (add == NULL) {
        for (i = 0; i < found_count && is_busy(found[i]); ++i) {
        }
        if (i == found_count) {
            printf("every board found is busy\n");
            return 3;
        }
        sn = found[i];
    }

    /* 3. Open it, exchange a few commands, close it. A network board reports a
     * lost heartbeat through the event callback (other boards ignore it). */
    printf("board SN %d:\n", (int)sn);
    Device_SetEventCallback(sn, on_event, NULL);
    if (report("open", Device_Open(sn))) return 1;
    failures += report("read the model", MISC_GetModel(sn, model));
    failures += report("read the firmware version", MISC_GetFwVersion(sn, fw));
    if (failures == 0) printf("  model %s, firmware %s\n", model, fw);
    /* Pin 3 as a push-pull output without pull resistor, driven high, and its
     * output latch read back. */
    failures += report("pin 3 as output", IO_InitPin(sn, 3, 1, 0));
    failures += report("pin 3 high", IO_WritePin(sn, 3, 1));
    failures += report("read pin 3's output level", IO_ReadOutputPin(sn, 3, &level));
    if (level != 1) {
        printf("  pin 3 reads %d, not 1\n", (int)level);
        ++failures;
    }
    failures += report("close", Device_Close(sn));

    printf("%s\n", failures == 0 ? "all commands succeeded" : "some commands failed");
    return failures == 0 ? 0 : 1;
}
