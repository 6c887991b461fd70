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
#  if defined(VK_BUILDING_LIBRARY)
#    define VK_API __declspec(dllexport)
#  else
#    define VK_API __declspec(dllimport)
#  endif
#else
#  define VK_API __attribute__((visibility("default")))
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
#define VK_ERR_NET_SEND (-13107)
#define VK_ERR_NET_RECV (-13108)
#define VK_ERR_NET_CLOSED (-13109)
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

VK_API void idebug_set_log_level(int level);
VK_API int idebug_get_log_level(void);
VK_API void idebug_enable(int enable);
VK_API void idebug_set_log_cb(idebug_log_cb_t cb);
VK_API void idebug_set_log_file(const char *path);
VK_API void idebug_set_log_max_bytes(int64_t max_bytes);
VK_API void idebug_log(int level, const char *tag, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* ===================================================================== */
/* Byte-order helpers and registry extras (POSIX builds)                 */
/* ===================================================================== */

VK_API void kx_Convert_U64ToMSBBytes(uint64_t value, uint8_t out[8]);
VK_API void kx_Convert_U64ToLSBBytes(uint64_t value, uint8_t out[8]);
VK_API uint64_t kx_Convert_MSBBytesToU64(const uint8_t in[8]);
VK_API uint64_t kx_Convert_LSBBytesToU64(const uint8_t in[8]);
VK_API void kx_EndianExchange(void *value, uint8_t width);

/* Most serial numbers a listing of the registry writes. */
#define VK_MAX_DEVICES 256

/* Writes the serial numbers of every record of the given type, newest first,
 * at most VK_MAX_DEVICES; with a null array only counts. Returns the count. */
VK_API int vk_list_get_all_sn(int32_t *sns, int type);

/* ===================================================================== */
/* Serial-port layer types                                               */
/* ===================================================================== */

typedef struct vuart_config_t {
    int32_t baud_rate;
    int32_t data_bits;     /* 5..8 */
    int32_t stop_bits;     /* 1 one, 2 one and a half, 3 two */
    int32_t parity;        /* 0 none, 1 odd, 2 even, 3 mark, 4 space */
    int32_t flow_control;  /* 0 none, 1 RTS/CTS */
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
    uint8_t is_up;
    uint8_t is_loopback;
} vs_interface_t;

/* ===== BEGIN SECTION: usb (UsbDevice_*) ===== */
VK_API int UsbDevice_GetVid(void);
VK_API int UsbDevice_GetPid(void);
/* ===== END SECTION: usb ===== */

/* ===== BEGIN SECTION: device (Device_*) ===== */
/* ===== END SECTION: device ===== */

/* ===== BEGIN SECTION: net (NetDevice_*, vs_* POSIX exports) ===== */
/* ===== END SECTION: net ===== */

/* ===== BEGIN SECTION: serial (CH343Dev_*, SerialPortDev_*, vuart POSIX exports, link settings) ===== */
/* ===== END SECTION: serial ===== */

/* ===== BEGIN SECTION: commands (IO_, Counter_, PWM_, PwrOn_, ADC_, DAC_, IIC_, SPI_, UART_, RFFE_, MISC_, MQTT_, UserData_, iap_) ===== */
/* ===== END SECTION: commands ===== */

#ifdef __cplusplus
}
#endif

#endif /* LIBVELKORIN_H */
