// Serial-link transport: boards behind a CH343 USB-to-serial adapter, spoken
// to with plain frames (link byte 0x02) over the vuart layer. The link
// settings are not known in advance, so a port is probed through a fixed table
// of settings until the board answers its identification queries.
#pragma once

#include <cstdint>

#include "dev_list.h"
#include "vuart.h"

// Number of combinations of the probe table (baud x parity x stop x flow).
constexpr int CH343_PROBE_COMBINATIONS = 132;
// Longest reply the probe accepts, and longest payload in it.
constexpr int CH343_REPLY_MAX = 64;
constexpr int CH343_PAYLOAD_MAX = 56;

// The identification queries (plain frames, link byte 2, CRC low byte first).
extern const uint8_t *const CH343_QUERY_PRODUCT;  // 8 bytes
extern const uint8_t *const CH343_QUERY_SN;       // 8 bytes

// Settings of probe combination `index` (0 .. 131, in probing order): the
// link values, and the layer settings built from them. False out of range.
bool ch343_probe_combination(int index, uint32_t *baud, int32_t *parity, int32_t *stop,
                             int32_t *flow);
// Time the probe waits for a reply at a baud rate, in ms.
int ch343_reply_wait_ms(uint32_t baud);

// Link values <-> layer settings (the builder shared by the probe and the
// link-settings operations). Read and write time-outs of the built settings:
// 20 and 100 ms.
vuart_config_t ch343_link_to_config(uint32_t baud, int32_t parity, int32_t stop, int32_t flow);
void ch343_config_to_link(const vuart_config_t *cfg, uint32_t *baud, int32_t *parity, int32_t *stop,
                          int32_t *flow);

// A port name the caller gives for a serial-link board. On POSIX: an absolute
// path, at most 63 characters, naming a character device. Logs why it is not.
bool ch343_port_name_valid(const char *name);

bool ch343_port_is_ch343(const vuart_port_info_t *port);
int ch343_create_dev(const char *port_name, vk_device_t **out);
int ch343_match(const char *port_name, vuart_config_t *cfg_out, char *product_out /*128*/,
                int32_t *sn_out);
int ch343_query_info(vuart_port_t *port, const vuart_config_t *cfg, char *product_out,
                     int32_t *sn_out);
int ch343_read_reply(vuart_port_t *port, uint8_t *buf /*64*/, uint32_t *count_out,
                     int time_limit_ms);
bool ch343_check_reply(const uint8_t *reply, uint32_t len, uint8_t sub);
// Field extraction of the two identification replies (checked with
// ch343_check_reply first): the product text starting "VK" (at most 127
// characters, terminated) and the serial number after a zero status byte.
bool ch343_parse_product_reply(const uint8_t *reply, uint32_t got, char *product_out /*128*/);
bool ch343_parse_sn_reply(const uint8_t *reply, uint32_t got, int32_t *sn_out);
void log_ch343_driver_hint(const char *what, int code, const char *port);

// Transport operations of a serial-link record (record lock held by the caller).
int uart_open(vk_device_t *dev);
int uart_close(vk_device_t *dev);
int uart_wr_prepare(vk_device_t *dev);
int uart_write(vk_device_t *dev, const uint8_t *buf, uint32_t len, uint32_t *written,
               int timeout_ms);
int uart_read(vk_device_t *dev, uint8_t *buf, uint32_t cap, uint32_t *got, int timeout_ms);
void uart_del_callback(vk_device_t *dev);
// The serial-link transport.
extern const vk_dev_ops_t serialdev_ops;

// Probes the port, then registers the board (or updates the record that
// already has its serial number). The body of CH343Dev_Add, for Device_Add.
// 0 and the serial number; -2 for a bad name or out; -14002, -3, -1.
int ch343_add_port(const char *port_name, int32_t *sn_out);

// Runs the serial-link scan: drops the serial-link records, lists the ports,
// probes the CH343 ones and registers what answers. Writes at most `cap`
// serial numbers (sorted ascending) when `sns` is given. The caller holds
// vk_lock. Returns the count found or -14001.
int ch343_scan_locked(int32_t *sns, int cap);

// Link settings (linkuart.cpp): the host-side steps of MISC_SetLinkUart.
bool link_uart_params_valid(uint32_t baud, int32_t parity, int32_t stop, int32_t flow);
// Rebuilds the record's settings from the link values and reopens its port
// with them: 0, -2, -3 (no serial-link record), -14004.
int link_uart_apply(int32_t sn, uint32_t baud, int32_t parity, int32_t stop, int32_t flow);
// Probes the record's port and reopens it at what answered: 0, -3, -14004,
// -14006 (nothing answered, or a board with another serial number did).
int link_uart_detect(int32_t sn, uint32_t *baud, int32_t *parity, int32_t *stop, int32_t *flow);
