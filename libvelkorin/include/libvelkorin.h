/*
 * libvelkorin: access to the Velkorin family of USB, network and serial-link
 * I/O adapter boards. Plain C interface.
 *
 * Every device export takes the board's 32-bit serial number as its handle and
 * returns an int: 0 or a non-negative value (a count, a length, a flag) on
 * success, a negative code on failure (see the VK_ERR_* bands below). A few
 * settings and boot-loader exports return the board's own positive refusal
 * code; their comments say so. All outputs go to buffers owned by the caller;
 * sizes a caller must provide are given as VK_* constants.
 */
#ifndef LIBVELKORIN_H
#define LIBVELKORIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(VK_BUILDING_LIBRARY)
#define VK_API __declspec(dllexport)
#else
#define VK_API __declspec(dllimport)
#endif
#else
#define VK_API __attribute__((visibility("default")))
#endif

/* ===================================================================== */
/* Common types and codes                                                */
/* ===================================================================== */

/* Device types, as stored in each registry record. */
typedef enum vk_dev_type {
    VK_DEV_USB = 1,
    VK_DEV_NET = 2,
    VK_DEV_SERIAL = 4 /* a board behind a CH343 USB-to-serial link */
} vk_dev_type;

/* Command classes of the frame protocol. */
typedef enum vk_cmd_class {
    VK_CMD_MISC = 0,
    VK_CMD_GPIO = 1,
    VK_CMD_PWRON = 2,
    VK_CMD_ADC = 3,
    VK_CMD_PWM = 4,
    VK_CMD_SPI = 5,
    VK_CMD_IIC = 6,
    VK_CMD_UART = 7,
    VK_CMD_COUNTER = 8, /* counters and user data */
    VK_CMD_IAP = 9,
    VK_CMD_NET = 10,
    VK_CMD_MQTT = 11,
    VK_CMD_RFFE = 12,
    VK_CMD_DAC = 13
} vk_cmd_class;

/* Result codes shared by every export. */
#define VK_OK 0
#define VK_ERR_NO_MEMORY (-1)
#define VK_ERR_PARAM (-2)
#define VK_ERR_NOT_FOUND (-3)
#define VK_ERR_NOT_SUPPORTED (-4)
#define VK_ERR_SEND (-5)
#define VK_ERR_RECEIVE (-6)

/* USB band: libusb code - 1000. */
#define VK_ERR_USB (-1000)
#define VK_ERR_USB_MARKER (-1001)
#define VK_ERR_USB_NO_HANDLE (-1004)
#define VK_ERR_USB_BUSY (-1006)
#define VK_ERR_USB_TIMEOUT (-1007)

/* Frame errors. */
#define VK_ERR_FRAME (-2000)
#define VK_ERR_FRAME_SHORT (-2001)
#define VK_ERR_FRAME_HEADER (-2002)
#define VK_ERR_FRAME_CRC (-2003)
#define VK_ERR_FRAME_MISMATCH (-2004)
#define VK_ERR_FRAME_TIMEOUT (-2005)

/* Per-module status bands. */
#define VK_ERR_GPIO (-3000)
#define VK_ERR_MISC (-5000)
#define VK_ERR_ADC (-6000)
#define VK_ERR_PWM (-7000)
#define VK_ERR_SPI (-8000)
#define VK_ERR_COUNTER (-10000)
#define VK_ERR_UART (-11000)
#define VK_ERR_PWRON (-12000)
#define VK_ERR_IAP (-13000)
#define VK_ERR_MQTT (-13200)
#define VK_ERR_RFFE (-15000)
#define VK_ERR_IIC (-16000)
#define VK_ERR_DAC (-17000)

/* Network band. */
#define VK_ERR_NET (-13100)
#define VK_ERR_NET_THREAD (-13100)
#define VK_ERR_NET_SOCKET (-13105)
#define VK_ERR_NET_CONNECT (-13106)
#define VK_ERR_NET_NOT_CONNECTED (-13107) /* write without a connection */
#define VK_ERR_NET_SEND (-13108)          /* send failed; the connection is closed */
#define VK_ERR_NET_RECV (-13109)          /* receive failed */
#define VK_ERR_NET_CHECK (-13110)
#define VK_ERR_NET_JSON (-13111)
#define VK_ERR_NET_BUSY (-13117)

/* Serial-link band: -14001 to -14008. */
#define VK_ERR_SERIAL (-14000)

/* Heartbeat events passed to a vk_event_callback_t. */
#define VK_EVENT_HEARTBEAT_LOST 1
#define VK_EVENT_HEARTBEAT_BACK 2

/* Event callback of network boards; called with no library lock held. */
typedef void (*vk_event_callback_t)(int32_t sn, int32_t event, void *user);

/* ===================================================================== */
/* Library logging                                                       */
/* ===================================================================== */

/* Log callback: receives the level (1 error .. 4 debug) and the finished line,
 * newline included. */
typedef int (*idebug_log_cb_t)(int level, const char *line);

/* Longest log file path accepted, in characters. */
#define VK_LOG_PATH_MAX 1023

/* The level starts from the environment variable LIBVELKORIN_DEBUG (else
 * LIBUSB_DEBUG) at the first use of the log: 0 off, 1 error, 2 warning, 3 info,
 * 4 debug. Values outside 0..4 are clamped. libusb's own lines share the log. */
VK_API void idebug_set_log_level(int level);
VK_API int idebug_get_log_level(void);
/* Non-zero: level 4; zero: level 0 (library and libusb silent). */
VK_API void idebug_enable(int enable);
/* Every finished line goes to the callback (null removes it) as well as to the
 * log file; with neither, lines go to standard error. The callback may be
 * entered by several threads at once. */
VK_API void idebug_set_log_cb(idebug_log_cb_t cb);
/* Appends to this file (null or empty: no file). A path longer than
 * VK_LOG_PATH_MAX characters is refused: no file is used, and an error line
 * says so. */
VK_API void idebug_set_log_file(const char *path);
/* Size at which the log file is rotated to the path plus ".1"; not above 0:
 * never. */
VK_API void idebug_set_log_max_bytes(int64_t max_bytes);
#if defined(__linux__)
/* Writes one line at a level with a tag (Linux builds only). */
VK_API void idebug_log(int level, const char *tag, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
#endif

/* ===================================================================== */
/* Byte-order helpers and registry extras (POSIX builds)                 */
/* ===================================================================== */

/* 64-bit values to and from 8 bytes, most or least significant byte first. */
VK_API void kx_Convert_U64ToMSBBytes(uint64_t value, uint8_t out[8]);
VK_API void kx_Convert_U64ToLSBBytes(uint64_t value, uint8_t out[8]);
VK_API uint64_t kx_Convert_MSBBytesToU64(const uint8_t in[8]);
VK_API uint64_t kx_Convert_LSBBytesToU64(const uint8_t in[8]);
/* Reverses the byte order of a 2-, 4- or 8-byte value in place; any other
 * width leaves it unchanged. */
VK_API void kx_EndianExchange(void *value, uint8_t width);

/* Most serial numbers a listing of the registry writes. */
#define VK_MAX_DEVICES 256

/* With a null array, returns how many records of the given type (vk_dev_type)
 * the registry holds. Otherwise writes their serial numbers, newest first, into
 * sns, which must hold VK_MAX_DEVICES entries, and returns how many it wrote
 * (at most VK_MAX_DEVICES). */
VK_API int vk_list_get_all_sn(int32_t *sns, int type);

/* ===================================================================== */
/* Serial-port layer types                                               */
/* ===================================================================== */

typedef struct vuart_config_t {
    int32_t baud_rate;
    int32_t data_bits;    /* 5..8 */
    int32_t stop_bits;    /* 1 one, 2 one and a half, 3 two */
    int32_t parity;       /* 0 none, 1 odd, 2 even, 3 mark, 4 space */
    int32_t flow_control; /* 0 none, 1 RTS/CTS */
    int32_t read_timeout_ms;
    int32_t write_timeout_ms;
} vuart_config_t;

typedef struct vuart_port_info_t {
    char path[64];
    char name[128];
    char description[256];
    char manufacturer[128];
    uint16_t vid;
    uint16_t pid;
    char serial_number[128];
} vuart_port_info_t;

typedef struct vuart_port vuart_port_t;

/* ===================================================================== */
/* Socket layer types                                                    */
/* ===================================================================== */

typedef struct vs_endpoint_t {
    char ip[16];   /* dotted IPv4 address */
    uint16_t port; /* host order */
} vs_endpoint_t;

typedef struct vs_interface_t {
    char name[64];
    char ip[16];
    char netmask[16];
    char broadcast[16];
    int32_t is_up;       /* 1 or 0 */
    int32_t is_loopback; /* 1 or 0 */
} vs_interface_t;

/* ===== BEGIN SECTION: usb (UsbDevice_*) ===== */
/* Bytes of the model text UsbDevice_GetModel writes (terminator included). */
#define VK_USB_MODEL_LEN 16

/* Scans the USB buses for boards. Writes at most VK_MAX_DEVICES serial numbers,
 * sorted ascending, into sns (which must hold VK_MAX_DEVICES entries) and
 * returns how many it wrote; -2 for a null array, a negative code when the scan
 * fails. Open boards keep their records; closed ones are rebuilt. A board held
 * by another process is listed as a busy entry: with the serial number its USB
 * serial-number text names when that text can be read without opening it,
 * else with -2000000000 - n. A board this user has no permission to open is
 * left out and named in the library log at level 1. */
VK_API int UsbDevice_Scan(int32_t *sns);
/* Counted open: 0, -3 not a USB board, -1006 busy, or the open failure. */
VK_API int UsbDevice_Open(int32_t sn);
/* Counted close: the last close releases and closes the board. 0 or -3. */
VK_API int UsbDevice_Close(int32_t sn);
/* 1 for a busy entry, 0 for another USB board, -3 when not a USB board. */
VK_API int UsbDevice_IsBusy(int32_t sn);
/* Writes the model text of a busy entry (empty for other boards) into model,
 * which holds VK_USB_MODEL_LEN bytes. 0, -2 null model, -3 not a USB board. */
VK_API int UsbDevice_GetModel(int32_t sn, char *model);
/* The boards' USB vendor and product ids (1155 and 31000). */
VK_API int UsbDevice_GetVid(void);
VK_API int UsbDevice_GetPid(void);
/* ===== END SECTION: usb ===== */

/* ===== BEGIN SECTION: device (Device_*) ===== */
/* Bytes of the address text Device_GetIP writes (terminator included). */
#define VK_IP_TEXT_LEN 16

/* Scans USB, then the network, then serial links, and writes the serial
 * numbers of every board found, sorted ascending, into sns (which must hold
 * VK_MAX_DEVICES entries; at most that many are written). Returns the count;
 * -2 for a null array; a USB or network scan failure is returned (a serial-link
 * scan failure is not). */
VK_API int Device_Scan(int32_t *sns);
/* Adds a board by text: a dotted IPv4 address adds a network record (serial
 * number 0, TCP port 5500; as NetDevice_AddWithIp); any other text is taken as a serial port name
 * and probed (on POSIX an absolute path to a character device). Writes the serial number to *sn. 0;
 * -2 null or empty text or null sn; otherwise the network or serial-link add's code. */
VK_API int Device_Add(const char *text, int32_t *sn);
/* Opens / closes a board on whatever transport it is: 0, -3 not registered,
 * or the transport's code (see UsbDevice_Open, NetDevice_Open,
 * SerialPortDev_Open and their closes). */
VK_API int Device_Open(int32_t sn);
VK_API int Device_Close(int32_t sn);
/* Writes the board's vk_dev_type. 0, -2 null type, -3 not registered. */
VK_API int Device_GetType(int32_t sn, int32_t *type);
/* Writes a network board's IPv4 address as "a.b.c.d" ("0.0.0.0" for other
 * boards) into ip (VK_IP_TEXT_LEN bytes). 0, -2 null ip, -3 not registered. */
VK_API int Device_GetIP(int32_t sn, char *ip);
/* Sets the heartbeat event callback of a network board; 0 and nothing stored
 * for other boards; -3 not registered. */
VK_API int Device_SetEventCallback(int32_t sn, vk_event_callback_t cb, void *user);
/* ===== END SECTION: device ===== */

/* ===== BEGIN SECTION: net (NetDevice_*, vs_* POSIX exports) ===== */

/* Network boards. A scan writes at most VK_NET_MAX_SCAN serial numbers. */
#define VK_NET_MAX_SCAN 32
/* Scan-subnet list: at most 8 entries of at most 31 characters. */
#define VK_NET_SUBNET_MAX 8
#define VK_NET_SUBNET_LEN 32
/* Text sizes of NetDevice_GetBroadcastInfo. */
#define VK_NET_MODEL_LEN 16
#define VK_NET_VERSION_LEN 16
#define VK_NET_PEER_LEN 32

/* Replaces the list of subnets swept by unicast ("a.b.c" for a /24, "a.b.c.d"
 * for one host), separated by newlines, commas or semicolons; null empties it.
 * Safe to call while a scan runs in another thread. */
VK_API void NetDevice_SetScanSubnet(const char *subnets);
/* Broadcasts discovery on every usable interface and sweeps the configured
 * subnets. Drops every network record first. Writes the serial numbers found
 * (at most VK_NET_MAX_SCAN, sorted ascending) and returns exactly how many it
 * wrote; never negative. A null array only registers and counts. */
VK_API int NetDevice_Scan(int32_t *sns);
/* What the last discovery reply said (every output may be null): model and
 * software version (VK_NET_MODEL_LEN / VK_NET_VERSION_LEN bytes), busy flag and
 * the busy peer text (VK_NET_PEER_LEN bytes). 0, or -3 when unknown. */
VK_API int NetDevice_GetBroadcastInfo(int32_t sn, char *model, char *sw_version, int32_t *busy,
                                      char *busy_peer);
/* Busy query, TCP connect and (when the board announced one) heartbeat watch.
 * 0, -3, -13117 (held by another client, see NetDevice_GetBroadcastInfo),
 * -13105 / -13106. */
VK_API int NetDevice_Open(int32_t sn);
VK_API int NetDevice_Close(int32_t sn);
/* Adds a network record for a dotted IPv4 address (TCP port 5500) with serial
 * number 0, written to *sn_out. An address that a network record already has
 * adds nothing: that record is reused (it then answers first to its serial
 * number, which is written to *sn_out). -2 for a null argument, a text that
 * is not four numbers 0..255, or 0.0.0.0; -1 out of memory. */
VK_API int NetDevice_AddWithIp(const char *ip, int32_t *sn_out);
/* Heartbeat events (VK_EVENT_HEARTBEAT_LOST / _BACK) of a network board; a
 * null callback silences them. -3 when not a registered network board. */
VK_API int NetDevice_SetEventCallback(int32_t sn, vk_event_callback_t cb, void *user);

/* Portable socket layer (exported by POSIX builds). Sockets are file
 * descriptors; -1 is the invalid socket. Codes: 0 success, -1 not started,
 * -2 invalid parameter, -3 socket, -4 bind, -5 connect, -6 listen, -7 accept,
 * -8 send, -9 receive, -10 no such interface, -11 memory, -12 platform. */
typedef intptr_t vs_socket_t;
VK_API int vs_init(void);
VK_API int vs_cleanup(void);
VK_API int vs_is_initialized(void);
VK_API void vs_set_last_error(int code);
VK_API int vs_get_last_error(void);
VK_API const char *vs_get_error_string(int code);
VK_API int vs_resolve_hostname(const char *name, char ip_out[16]);
VK_API int vs_get_interfaces(vs_interface_t **list, int *count);
VK_API void vs_free_interfaces(vs_interface_t *list);
VK_API int vs_find_interface_by_name(const char *name, vs_interface_t *out);
VK_API int vs_find_interface_by_ip(const char *ip, vs_interface_t *out);
/* kind 0 TCP, 1 UDP; bind_ip null and bind_port 0 leave it unbound. */
VK_API vs_socket_t vs_socket_create(int kind, const char *bind_ip, int bind_port);
VK_API int vs_socket_close(vs_socket_t sock);
VK_API int vs_socket_get_local_endpoint(vs_socket_t sock, vs_endpoint_t *out);
VK_API int vs_socket_set_timeout(vs_socket_t sock, int timeout_ms);
VK_API int vs_socket_set_broadcast(vs_socket_t sock, int on);
VK_API int vs_socket_set_nonblocking(vs_socket_t sock, int on);
VK_API int vs_socket_set_reuseaddr(vs_socket_t sock, int on);
VK_API int vs_tcp_connect(vs_socket_t sock, const char *ip, int port);
VK_API int vs_tcp_listen(vs_socket_t sock, int backlog);
VK_API vs_socket_t vs_tcp_accept(vs_socket_t sock, vs_endpoint_t *peer);
VK_API int vs_tcp_send(vs_socket_t sock, const void *data, size_t len);
VK_API int vs_tcp_recv(vs_socket_t sock, void *buf, size_t cap);
VK_API int vs_udp_sendto(vs_socket_t sock, const void *data, size_t len, const char *ip, int port);
VK_API int vs_udp_recvfrom(vs_socket_t sock, void *buf, size_t cap, vs_endpoint_t *from);
VK_API int vs_udp_broadcast(vs_socket_t sock, const void *data, size_t len, int port,
                            const char *if_ip);

/* ===== END SECTION: net ===== */

/* ===== BEGIN SECTION: serial (CH343Dev_*, SerialPortDev_*, vuart POSIX exports, link settings)
 * ===== */
/* Serial-link codes. */
#define VK_ERR_SERIAL_LIST (-14001)     /* the serial ports cannot be listed */
#define VK_ERR_SERIAL_PROBE (-14002)    /* no board answered the probe on the port */
#define VK_ERR_SERIAL_HELD (-14003)     /* the board's serial number is held by another transport */
#define VK_ERR_SERIAL_OPEN (-14004)     /* the record's port cannot be opened */
#define VK_ERR_SERIAL_DEAD (-14005)     /* the record held a port object that was not open */
#define VK_ERR_SERIAL_READ (-14006)     /* no setting answered, or a read failed */
#define VK_ERR_SERIAL_WRITE (-14007)    /* a write or the purge before it failed */
#define VK_ERR_SERIAL_NOT_OPEN (-14008) /* a frame was to go out while the port is closed */

/* Drops every serial-link record, lists the serial ports, probes the CH343 ones
 * and registers every board that answers. Writes at most VK_MAX_DEVICES serial
 * numbers (ascending) to `sns` (may be null to only count). Returns the count,
 * or -14001. Holds the registry for the whole scan (seconds per CH343 port
 * without a board). */
VK_API int CH343Dev_Scan(int32_t *sns);
/* Probes one port and registers its board. On POSIX `port_name` must be an
 * absolute path to a character device (at most 63 characters); anything else
 * gives -2 and a log line. Returns 0 and the serial number, -2, -14002, -3
 * (not a board of this family), -14003 (its serial number belongs to a USB or
 * network board already registered; nothing is registered) or -1. */
VK_API int CH343Dev_Add(const char *port_name, int32_t *sn);
/* Opens / closes the port of a serial-link record: 0, -3 not registered,
 * -14004 (open), -14005 (close of a dead port object). */
VK_API int SerialPortDev_Open(int32_t sn);
VK_API int SerialPortDev_Close(int32_t sn);

/* Link settings of a board reached through a CH343 link. Baud one of 9600,
 * 19200, 38400, 57600, 115200, 230400, 460800, 500000, 1000000, 1500000,
 * 2000000; parity 0 none, 1 odd, 2 even; stop bits 1 or 2; flow 0 none,
 * 1 RTS/CTS. MISC_GetLinkUart: 0; -2 for a null out; -5000; the frame code.
 * MISC_SetLinkUart: values outside the set give -2 before anything is sent;
 * for a serial-link board the host port follows the new settings and the
 * board is read back (and probed when it no longer answers): 0, -5000, the
 * frame code, -14004; for a USB or network board the board's answer alone:
 * 0 or -5000. */
VK_API int MISC_GetLinkUart(int32_t sn, uint32_t *baud, int32_t *parity, int32_t *stop_bits,
                            int32_t *flow);
VK_API int MISC_SetLinkUart(int32_t sn, uint32_t baud, int32_t parity, int32_t stop_bits,
                            int32_t flow);

#if !defined(_WIN32) && !defined(__APPLE__)
/* The serial-port layer (Linux builds). Codes: 0, -1, -2, -3, -4, -5, -6,
 * -11000; texts through vuart_error_string. Ports are opened exclusively. */
VK_API int vuart_init(void);
VK_API int vuart_cleanup(void);
VK_API int vuart_enumerate_ports(vuart_port_info_t **list, uint32_t *count);
VK_API void vuart_free_port_list(vuart_port_info_t *list);
/* `cfg` may be null: 115200 8N1, no flow control, 1000 ms time-outs. Settings
 * out of range give -2 (open and configure), a negative time-out included. */
VK_API int vuart_open(const char *path, const vuart_config_t *cfg, vuart_port_t **out);
VK_API int vuart_close(vuart_port_t *port);
VK_API int vuart_configure(vuart_port_t *port, const vuart_config_t *cfg);
/* The settings in force; the baud rate is the real rate, standard or not. */
VK_API int vuart_get_config(vuart_port_t *port, vuart_config_t *cfg);
VK_API int vuart_write(vuart_port_t *port, const uint8_t *buf, uint32_t len, uint32_t *written);
VK_API int vuart_read(vuart_port_t *port, uint8_t *buf, uint32_t cap, uint32_t *got);
VK_API int vuart_flush_input(vuart_port_t *port);
VK_API int vuart_flush_output(vuart_port_t *port);
VK_API int vuart_flush_all(vuart_port_t *port);
VK_API int vuart_bytes_available(vuart_port_t *port, int32_t *count);
VK_API int vuart_set_dtr(vuart_port_t *port, int on);
VK_API int vuart_set_rts(vuart_port_t *port, int on);
VK_API int vuart_get_cts(vuart_port_t *port, uint8_t *state);
VK_API int vuart_get_dsr(vuart_port_t *port, uint8_t *state);
VK_API int vuart_get_cd(vuart_port_t *port, uint8_t *state);
VK_API int vuart_get_ri(vuart_port_t *port, uint8_t *state);
/* Holds a break for `duration_ms` milliseconds (0: the shortest break). */
VK_API int vuart_send_break(vuart_port_t *port, int32_t duration_ms);
VK_API const char *vuart_error_string(int code);
#endif
/* ===== END SECTION: serial ===== */

/* ===== BEGIN SECTION: commands (IO_, Counter_, PWM_, PwrOn_, ADC_, DAC_, IIC_, SPI_, UART_, RFFE_,
 * MISC_, MQTT_, UserData_, iap_) ===== */
/*
 * Board function commands. Each export is one request/reply exchange with the
 * board (the I2C address probe and user-data transfers make several). Shared
 * rules:
 *  - Multi exports take a count of records; a count of 0 or less gives -2 with
 *    no exchange. Any count, length or capacity that is negative, does not fit
 *    its field on the wire or makes a frame payload above 65535 bytes, and any
 *    null pointer the call needs, gives -2 with no exchange.
 *  - Status arrays receive one status byte per record as the board reported it.
 *  - Outputs hold no meaningful value after a failed exchange.
 *  - A reply too short for what an export reads gives the module's band code;
 *    no byte that the board did not send is ever used.
 *  - Pins, channels, modes and other settings are single bytes on the wire:
 *    the low byte of the int passed is sent. Bus data passed as int32_t arrays
 *    (I2C, SPI, RFFE) contributes the low byte of each element; received bus
 *    bytes are stored zero-extended.
 */

/* Sizes the caller provides. */
#define VK_TEXT_SIZE 16             /* version, model and dotted IPv4 texts */
#define VK_MQTT_TEXT_SIZE 201       /* MQTT texts: up to 200 characters + terminator */
#define VK_IIC_PROBE_7BIT 128       /* found-address entries for a 7-bit probe */
#define VK_IIC_PROBE_10BIT 1024     /* found-address entries for a 10-bit probe */
#define VK_USB_SN_TEXT_SIZE 128     /* MISC_GetUsbSerialNumber text */
#define VK_LIBRARY_VERSION_SIZE 32  /* MISC_GetLibraryVersion text */
#define VK_USERDATA_CHUNK 128       /* user data moves in chunks of at most this size */
#define VK_PROBE_TIMEOUT_VALUE 1000 /* I2C bus time-out value the address probe sends */

/* Records (natural C alignment; the library packs them for the wire). */
typedef struct vk_pin_config_t { /* IO_InitMultiPin */
    uint8_t pin;
    uint8_t mode; /* 0 input, 1 output, 2 open drain */
    uint8_t pull; /* 0 none, 1 up, 2 down */
} vk_pin_config_t;

typedef struct vk_pin_write_t { /* IO_WriteMultiPin */
    uint8_t pin;
    uint8_t state; /* 0 low, 1 high */
} vk_pin_write_t;

typedef struct vk_pin_result_t { /* IO_ReadMultiPin: the reply pair per pin */
    uint8_t status;
    uint8_t level;
} vk_pin_result_t;

typedef struct vk_counter_config_t { /* Counter_InitMulti: sent as they are */
    uint8_t channel;
    uint8_t setting[3];
} vk_counter_config_t;

/* Channel and 32-bit value: counters, PWM pulse counts and frequencies. On
 * output the channel field holds the board's status for that channel. */
typedef struct vk_channel_value32_t {
    uint8_t channel;
    int32_t value;
} vk_channel_value32_t;

typedef struct vk_channel_value16_t { /* PWM duty and phase */
    uint8_t channel;
    uint16_t value;
} vk_channel_value16_t;

typedef struct vk_pwm_config_t { /* PWM_InitMulti */
    uint8_t channel;
    uint32_t frequency;
    uint16_t duty;
    uint16_t phase;
    uint8_t polarity;
} vk_pwm_config_t;

typedef struct vk_pwm_pulse_t { /* PWM_Start_withList entry */
    uint8_t channel;
    uint32_t frequency_width;
    uint16_t duty_width;
    uint16_t phase_width;
} vk_pwm_pulse_t;

typedef struct vk_pwron_pin_t { /* PwrOn_SetIO_Multi, PwrOn_IO_Multi */
    uint8_t pin;
    uint8_t mode;
    uint8_t pull;
    uint8_t state;
} vk_pwron_pin_t;

typedef struct vk_pwron_pin_readback_t { /* PwrOn_GetIO_Multi */
    uint8_t status;
    uint8_t pin;
    uint8_t mode;
    uint8_t pull;
    uint8_t state;
} vk_pwron_pin_readback_t;

typedef struct vk_pwron_pwm_t { /* PwrOn_PWM_Multi */
    uint8_t channel;
    uint8_t enable;
    uint32_t frequency;
    uint16_t duty;
    uint16_t phase;
    uint8_t polarity;
} vk_pwron_pwm_t;

typedef struct vk_pwron_pwm_readback_t { /* PwrOn_GetPWM_Multi */
    uint8_t status;
    uint8_t channel;
    uint8_t enable;
    uint32_t frequency;
    uint16_t duty;
    uint16_t phase;
    uint8_t polarity;
} vk_pwron_pwm_readback_t;

/* --- Pins (class 1); board status failures give -3000 --------------------- */
VK_API int IO_InitPin(int32_t sn, int pin, int mode, int pull);
VK_API int IO_ReadPin(int32_t sn, int pin, int32_t *level);
VK_API int IO_ReadOutputPin(int32_t sn, int pin, int32_t *level);
VK_API int IO_WritePin(int32_t sn, int pin, int state);
VK_API int IO_InitMultiPin(int32_t sn, const vk_pin_config_t *configs, uint8_t *status, int count);
/* results: one {status, level} pair per pin. */
VK_API int IO_ReadMultiPin(int32_t sn, const uint8_t *pins, vk_pin_result_t *results, int count);
VK_API int IO_ReadMultiOutputPin(int32_t sn, const uint8_t *pins, vk_pin_result_t *results,
                                 int count);
VK_API int IO_WriteMultiPin(int32_t sn, const vk_pin_write_t *writes, uint8_t *status, int count);
/* Bit k of the mask stands for pin k (pins 0..31). */
VK_API int IO_WritePin_Bit(int32_t sn, int32_t mask);
VK_API int IO_ReadPin_Bit(int32_t sn, uint32_t *mask);
VK_API int IO_ReadOutputPin_Bit(int32_t sn, uint32_t *mask);
/* Toggle (write) or read pin 0 count times; result: elapsed microseconds, or
 * the code of the first failing exchange. */
VK_API int IO_WritePerformanceTest(int32_t sn, int count);
VK_API int IO_ReadPerformanceTest(int32_t sn, int count);

/* --- Counters (class 8); board status failures give -10000 ---------------- */
VK_API int Counter_Init(int32_t sn, int channel, int setting1, int setting2, int setting3);
VK_API int Counter_InitMulti(int32_t sn, const vk_counter_config_t *configs, uint8_t *status,
                             int count);
VK_API int Counter_Start(int32_t sn, int channel);
VK_API int Counter_StartMulti(int32_t sn, const uint8_t *channels, uint8_t *status, int count);
VK_API int Counter_Stop(int32_t sn, int channel);
VK_API int Counter_StopMulti(int32_t sn, const uint8_t *channels, uint8_t *status, int count);
VK_API int Counter_Read(int32_t sn, int channel, int32_t *value);
VK_API int Counter_ReadMulti(int32_t sn, const uint8_t *channels, vk_channel_value32_t *values,
                             int count);
VK_API int Counter_Write(int32_t sn, int channel, int32_t value);
VK_API int Counter_WriteMulti(int32_t sn, const vk_channel_value32_t *values, uint8_t *status,
                              int count);

/* --- PWM (class 4); board status failures give -7000 ---------------------- */
VK_API int PWM_Init(int32_t sn, int channel, int32_t frequency, int duty, int phase, int polarity);
/* pulse_count: the board reads its 32 bits as unsigned (0..4294967295); 0 runs
 * until stopped. */
VK_API int PWM_Start(int32_t sn, int channel, int32_t pulse_count);
VK_API int PWM_Stop(int32_t sn, int channel);
VK_API int PWM_SetDuty(int32_t sn, int channel, int duty);
VK_API int PWM_SetPhase(int32_t sn, int channel, int phase);
VK_API int PWM_SetFrequency(int32_t sn, int channel, int32_t frequency);
VK_API int PWM_GetNumberOfRemainingPulses(int32_t sn, int channel, int32_t *count);
VK_API int PWM_InitMulti(int32_t sn, const vk_pwm_config_t *configs, uint8_t *status, int count);
VK_API int PWM_StartMulti(int32_t sn, const vk_channel_value32_t *starts, uint8_t *status,
                          int count);
VK_API int PWM_StopMulti(int32_t sn, const uint8_t *channels, uint8_t *status, int count);
VK_API int PWM_SetDutyMulti(int32_t sn, const vk_channel_value16_t *duties, uint8_t *status,
                            int count);
VK_API int PWM_SetPhaseMulti(int32_t sn, const vk_channel_value16_t *phases, uint8_t *status,
                             int count);
VK_API int PWM_SetFrequencyMulti(int32_t sn, const vk_channel_value32_t *frequencies,
                                 uint8_t *status, int count);
VK_API int PWM_GetNumberOfRemainingPulsesMulti(int32_t sn, const uint8_t *channels,
                                               vk_channel_value32_t *counts, int count);
VK_API int PWM_Start_withList(int32_t sn, const vk_pwm_pulse_t *entries, uint8_t *status,
                              int count);

/* --- Power-on defaults (class 2); failures give -12000 -------------------- */
VK_API int PwrOn_SetPortLevel(int32_t sn, int level);
VK_API int PwrOn_GetPortLevel(int32_t sn, int32_t *level);
/* Older firmware form: the 4-byte records are sent as they are. */
VK_API int PwrOn_IO_Multi(int32_t sn, const vk_pwron_pin_t *pins, uint8_t *status, int count);
VK_API int PwrOn_SetIO_Multi(int32_t sn, const vk_pwron_pin_t *pins, uint8_t *status, int count);
VK_API int PwrOn_GetIO_Multi(int32_t sn, const uint8_t *pins, vk_pwron_pin_readback_t *out,
                             int count);
VK_API int PwrOn_DefaultIO(int32_t sn);
VK_API int PwrOn_PWM(int32_t sn, int channel, int enable, int32_t frequency, int duty, int phase,
                     int polarity);
VK_API int PwrOn_PWM_Multi(int32_t sn, const vk_pwron_pwm_t *settings, uint8_t *status, int count);
VK_API int PwrOn_GetPWM_Multi(int32_t sn, const uint8_t *channels, vk_pwron_pwm_readback_t *out,
                              int count);
VK_API int PwrOn_DefaultPWM(int32_t sn);

/* --- ADC (class 3, band -6000) and DAC (class 13, band -17000) ------------ */
/* A status byte with bit 7 set gives the band plus that signed byte. */
VK_API int ADC_Init(int32_t sn, int channel, int32_t setting);
VK_API int ADC_Read(int32_t sn, int channel, int32_t *value);
/* Asks for up to `requested` samples (at most 32766); writes the number
 * delivered, never more than requested. */
VK_API int ADC_ReadBuffer(int32_t sn, int channel, int32_t *samples, unsigned int requested,
                          int32_t *delivered);
/* count samples (at most 32764), the low 16 bits of each element. */
VK_API int DAC_Init(int32_t sn, int channel, int32_t interval, const int32_t *samples, int count);
VK_API int DAC_Start(int32_t sn, int channel);
VK_API int DAC_Stop(int32_t sn, int channel);

/* --- I2C (class 6); a non-zero board status s gives s - 16000 ------------- */
VK_API int IIC_Init(int32_t sn, int channel, int mode, int address_length, int own_address,
                    int32_t frequency, int pull_up);
VK_API int IIC_WriteBytes(int32_t sn, int channel, int address, const int32_t *data, int length,
                          int timeout_value);
VK_API int IIC_ReadBytes(int32_t sn, int channel, int address, int32_t *data, int length,
                         int timeout_value);
VK_API int IIC_WriteReadBytes(int32_t sn, int channel, int address, const int32_t *write_data,
                              int write_length, int32_t *read_data, int read_length,
                              int timeout_value);
/* Probes addresses 0..127 (0..1023 when width is 10); `found` needs
 * VK_IIC_PROBE_7BIT or VK_IIC_PROBE_10BIT entries. Returns the number found,
 * or, when none answered, the last probe's code. */
VK_API int IIC_GetSlaveAddress(int32_t sn, int channel, int width, int32_t *found);

/* --- SPI (class 5); a status byte with bit 7 set gives s - 8000 ----------- */
VK_API int SPI_Init(int32_t sn, int channel, int mode, int32_t baud_rate, int cpha, int cpol,
                    int cs_polarity);
VK_API int SPI_WriteBytes(int32_t sn, int channel, const int32_t *data, int length);
VK_API int SPI_ReadBytes(int32_t sn, int channel, int32_t *data, int length);
VK_API int SPI_WriteReadBytes(int32_t sn, int channel, const int32_t *write_data,
                              int32_t *read_data, int write_length, int read_length);

/* --- UART channels of the board (class 7); failures give -11000 ----------- */
VK_API int UART_Init(int32_t sn, int channel, int32_t baud_rate, int word_length, int stop_bits,
                     int parity, int flow_control);
VK_API int UART_Write(int32_t sn, int channel, const uint8_t *data, int length);
/* Writes 0 to *count, then up to `capacity` received bytes and their number.
 * Bytes the board handed over beyond the capacity are kept by the library and
 * returned first by the next UART_Read of the same board and channel. */
VK_API int UART_Read(int32_t sn, int channel, uint8_t *buffer, int32_t *count, int capacity);
/* Clears the channel's receive buffer on the board and the bytes the library
 * keeps for it. */
VK_API int UART_Clear(int32_t sn, int channel);

/* --- MIPI RFFE (class 12); a non-zero read status s gives s - 15000 ------- */
VK_API int RFFE_Init(int32_t sn, int channel, int32_t frequency);
VK_API int RFFE_Reg0_Write(int32_t sn, int channel, int slave_id, int data);
VK_API int RFFE_Reg_Write(int32_t sn, int channel, int slave_id, int reg, int data);
VK_API int RFFE_Reg_Read(int32_t sn, int channel, int slave_id, int reg, int32_t *value);
/* length: 0..255 data elements. */
VK_API int RFFE_Ext_Reg_Write(int32_t sn, int channel, int slave_id, int reg, const int32_t *data,
                              int length);
VK_API int RFFE_Ext_Reg_Read(int32_t sn, int channel, int slave_id, int reg, int32_t *data,
                             int length);

/* --- Device settings (classes 0 and 10); failures give -5000 -------------- */
/* Text outputs need VK_TEXT_SIZE bytes unless noted. Exports documented as
 * returning the board's status return its positive refusal code unchanged. */
VK_API int MISC_GetFwVersion(int32_t sn, char *version);
VK_API int MISC_GetModel(int32_t sn, char *model);
/* Result: the board's status (0 accepted). */
VK_API int MISC_SetSn(int32_t sn, uint32_t new_sn);
/* *length in: data bytes wanted (at most 65534); out: data bytes received. */
VK_API int MISC_GetData(int32_t sn, uint8_t *buffer, uint32_t *length);
VK_API int MISC_SetPortLevel(int32_t sn, int32_t level);
VK_API int MISC_Reset(int32_t sn);
/* Result: the board's status (0 accepted); the level is written on 0. */
VK_API int MISC_GetPortLevel(int32_t sn, int32_t *level);
/* Result: the board's status (0 accepted); the dotted text on 0. */
VK_API int MISC_GetIP(int32_t sn, char *ip);
/* Dotted text of four decimal numbers 0..255, nothing else; else -2. */
VK_API int MISC_SetIP(int32_t sn, const char *ip);
/* written may be null. */
VK_API int MISC_GetHwVersion(int32_t sn, int32_t *major, int32_t *minor, int32_t *written);
VK_API int MISC_SetHwVersion(int32_t sn, unsigned int major, unsigned int minor);
VK_API int MISC_SetDhcpEnable(int32_t sn, int enable);
VK_API int MISC_GetDhcpEnable(int32_t sn, int32_t *enable);
VK_API int MISC_SetNetmask(int32_t sn, const char *netmask);
VK_API int MISC_GetNetmask(int32_t sn, char *netmask);
VK_API int MISC_SetGateway(int32_t sn, const char *gateway);
VK_API int MISC_GetGateway(int32_t sn, char *gateway);
/* No exchange; text needs VK_LIBRARY_VERSION_SIZE bytes. */
VK_API int MISC_GetLibraryVersion(char *version);
/* No exchange; text needs VK_USB_SN_TEXT_SIZE bytes; result: its length. */
VK_API int MISC_GetUsbSerialNumber(int32_t sn, char *text);

/* --- MQTT client of the board (class 11); failures give -13200 ------------ */
/* Setters return the board's status (0 accepted, a refusal positive). Text
 * getters need VK_MQTT_TEXT_SIZE bytes; MQTT_Get_ServerIP VK_TEXT_SIZE. */
VK_API int MQTT_Set_Enable(int32_t sn, int enable);
VK_API int MQTT_Set_ServerUrl(int32_t sn, const char *url);
VK_API int MQTT_Set_ServerIP(int32_t sn, const char *ip); /* strict dotted text, else -2 */
VK_API int MQTT_Set_ServerPort(int32_t sn, int32_t port);
VK_API int MQTT_Set_ClientID(int32_t sn, const char *client_id);
VK_API int MQTT_Set_Username(int32_t sn, const char *username);
VK_API int MQTT_Set_Passwd(int32_t sn, const char *password);
VK_API int MQTT_Set_PubTopic(int32_t sn, const char *topic);
VK_API int MQTT_Set_SubTopic(int32_t sn, const char *topic);
VK_API int MQTT_Set_PubQoS(int32_t sn, int32_t qos);
VK_API int MQTT_Set_SubQoS(int32_t sn, int32_t qos);
VK_API int MQTT_Get_Enable(int32_t sn, int32_t *enable);
VK_API int MQTT_Get_ServerUrl(int32_t sn, char *url);
VK_API int MQTT_Get_ServerIP(int32_t sn, char *ip);
VK_API int MQTT_Get_ServerPort(int32_t sn, int32_t *port);
VK_API int MQTT_Get_ClientID(int32_t sn, char *client_id);
VK_API int MQTT_Get_Username(int32_t sn, char *username);
VK_API int MQTT_Get_Passwd(int32_t sn, char *password);
VK_API int MQTT_Get_PubTopic(int32_t sn, char *topic);
VK_API int MQTT_Get_SubTopic(int32_t sn, char *topic);
VK_API int MQTT_Get_PubQoS(int32_t sn, int32_t *qos);
VK_API int MQTT_Get_SubQoS(int32_t sn, int32_t *qos);

/* --- User data (class 8), moved in chunks of VK_USERDATA_CHUNK bytes ------ */
/* A refused or malformed chunk reply gives -10000. */
VK_API int UserData_Erase(int32_t sn);
VK_API int UserData_Write(int32_t sn, int32_t offset, uint32_t count, const uint8_t *data);
VK_API int UserData_Read(int32_t sn, int32_t offset, uint32_t count, uint8_t *buffer);

/* --- Firmware update through the boot loader (class 9); failures -13000 --- */
/* Results: the boot loader's status (0 accepted, a refusal positive). */
VK_API int iap_jump_boot(int32_t sn);
VK_API int iap_jump_app(int32_t sn);
/* Block write (3000 ms) and image verification (10000 ms): 0 or a negative code. */
VK_API int iap_write_app(int32_t sn, uint32_t offset, const uint8_t *data, uint32_t length);
VK_API int iap_verify_app(int32_t sn, uint32_t length, uint32_t crc);
/* ===== END SECTION: commands ===== */

#ifdef __cplusplus
}
#endif

#endif /* LIBVELKORIN_H */
