/* Finds network boards, opens the first one, exchanges commands with it and
 * closes it.
 *
 *   vk_scan_demo [--subnet TEXT]   scan (broadcast on every interface, then
 *                                  the unicast sweep of TEXT)
 *   vk_scan_demo --add IP          no scan: add the board at IP by address
 *
 * A scan broadcasts on every network interface: run it only on a network of
 * your own (scripts/run runs it inside a private network namespace). */
#include <stdio.h>
#include <string.h>

#include "libvelkorin.h"

static void on_event(int32_t sn, int32_t event, void *user) {
    (void)user;
    printf("board %d: %s\n", (int)sn, event == VK_EVENT_HEARTBEAT_LOST ? "heartbeat lost" : "heartbeat back");
}

int main(int argc, char **argv) {
    const char *subnet = NULL;
    const char *add_ip = NULL;
    int32_t sns[VK_NET_MAX_SCAN];
    int count, i, rc;
    int32_t sn, level = -1;
    char model[VK_NET_MODEL_LEN], sw[VK_NET_VERSION_LEN], peer[VK_NET_PEER_LEN];
    int32_t busy = 0;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--subnet") == 0 && i + 1 < argc) {
            subnet = argv[++i];
        } else if (strcmp(argv[i], "--add") == 0 && i + 1 < argc) {
            add_ip = argv[++i];
        } else {
            fprintf(stderr, "usage: vk_scan_demo [--subnet TEXT | --add IP]\n");
            return 2;
        }
    }

    if (add_ip != NULL) {
        rc = NetDevice_AddWithIp(add_ip, &sn);
        if (rc != 0) {
            fprintf(stderr, "cannot add %s: %d\n", add_ip, rc);
            return 1;
        }
        count = 1;
        sns[0] = sn;
        printf("added board at %s as serial number %d\n", add_ip, (int)sn);
    } else {
        NetDevice_SetScanSubnet(subnet);
        count = NetDevice_Scan(sns);
        printf("network scan found %d board(s)\n", count);
        for (i = 0; i < count; ++i) {
            if (NetDevice_GetBroadcastInfo(sns[i], model, sw, &busy, peer) == 0) {
                printf("  SN %d: model %s, firmware %s%s%s\n", (int)sns[i], model, sw,
                       busy ? ", busy with " : "", busy ? peer : "");
            }
        }
        if (count <= 0) return 1;
    }

    sn = sns[0];
    NetDevice_SetEventCallback(sn, on_event, NULL);
    rc = NetDevice_Open(sn);
    printf("open SN %d: %d\n", (int)sn, rc);
    if (rc != 0) return 1;

    rc = IO_InitPin(sn, 3, 1, 0);
    printf("pin 3 as output: %d\n", rc);
    if (rc == 0) rc = IO_WritePin(sn, 3, 1);
    printf("pin 3 high: %d\n", rc);
    if (rc == 0) rc = IO_ReadOutputPin(sn, 3, &level);
    printf("pin 3 output level read back: %d (rc %d)\n", (int)level, rc);

    printf("close SN %d: %d\n", (int)sn, NetDevice_Close(sn));
    return rc == 0 && level == 1 ? 0 : 1;
}
