// Decisions of the Windows serial backend that need no system call: reading
// port names and USB identifiers out of the texts the device-setup interface
// gives, choosing a serial-number text, and mapping settings onto the
// communications state and time-outs. Built on every platform so that the
// native tests check them; the Windows backend only feeds them system data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libvelkorin.h"

// Longest port name taken from a friendly name (COM3, LPT1, COM256, ...).
constexpr size_t VUART_WIN_PORT_NAME_MAX = 31;

// Finds "(COM", else "(LPT", in a friendly name and copies the text between
// the parentheses (such as COM12) into out. False when neither is present,
// when no ")" follows, when the text is empty or longer than
// VUART_WIN_PORT_NAME_MAX, or when out is too small.
bool vuart_win_port_from_friendly_name(const char *friendly, char *out, size_t cap);

// Reads the USB vendor and product ids from a hardware id such as
// USB\VID_1A86&PID_55D3&REV_0445: the hexadecimal number after "VID_" (else
// "vid_") and after "PID_" (else "pid_"). Each missing or unreadable id is 0.
void vuart_win_ids_from_hardware_id(const char *hardware_id, uint16_t *vid, uint16_t *pid);

// The serial-number rule for an instance id: its last component (after the
// last backslash) when that is longer than 2 characters and holds no "&" (the
// system makes up ids with "&" for devices without a serial number). Copies it
// into out and returns true; false otherwise (out then holds an empty text).
bool vuart_win_serial_from_instance_id(const char *instance_id, char *out, size_t cap);

// Registry value names tried, in order, for a port's serial number.
extern const char *const VUART_WIN_SERIAL_VALUE_NAMES[4];

// Picks the serial-number text: the instance id's tail, else the first
// non-empty registry value (values[i] belongs to VUART_WIN_SERIAL_VALUE_NAMES[i],
// null when absent), else the parent instance id's tail. Empty when none.
void vuart_win_pick_serial(const char *instance_id, const char *const registry_values[4],
                           const char *parent_instance_id, char *out, size_t cap);

// Manufacturer text: "<manufacturer> <description>" when the manufacturer is
// known and not empty, else the description. Cut to the field.
void vuart_win_manufacturer_text(const char *manufacturer, const char *description, char *out,
                                 size_t cap);

// Device name to open: the path itself when it starts with the device-namespace
// prefix (backslash, backslash, dot, backslash), else that prefix and the path.
// False for a null or empty path or a result longer than 63 characters
// (nothing is cut: a cut name would open another port).
bool vuart_win_device_name(const char *path, char *out, size_t cap);

// The fields of the communications state the backend sets; the others keep
// the port's values. Values use the system's constants (parity 0..4 none, odd,
// even, mark, space; stop bits 0 one, 1 one and a half, 2 two; RTS control 0
// disabled, 2 handshake; DTR control 1 enabled).
struct vuart_win_dcb_fields {
    uint32_t baud_rate;
    uint8_t byte_size;
    uint8_t parity;
    uint8_t stop_bits;
    uint8_t parity_check;  // fParity
    uint8_t cts_flow;      // fOutxCtsFlow
    uint8_t rts_control;   // fRtsControl
    uint8_t dtr_control;   // fDtrControl
};

// Maps settings onto the state fields. The rate is passed exactly (the port
// driver accepts or refuses it when the state is written; it is never replaced
// by another rate). Returns 0, or -2 for a null argument or a value outside
// the layer's ranges (rate 300..4000000, data bits 5..8, stop bits 1..3,
// parity 0..4, flow control 0..1, time-outs not negative).
int vuart_win_map_settings(const vuart_config_t *cfg, vuart_win_dcb_fields *out);

// The time-outs written with the settings.
struct vuart_win_timeouts {
    uint32_t read_interval;
    uint32_t read_multiplier;
    uint32_t read_constant;
    uint32_t write_multiplier;
    uint32_t write_constant;
};

// Gap between two received bytes that ends a read, in ms.
constexpr uint32_t VUART_WIN_READ_INTERVAL_MS = 50;

// Read: returns when the buffer is full, when 50 ms pass between two bytes, or
// when the read time-out passes; no per-byte term, so an idle read never waits
// past the caller's time-out whatever the buffer size. Write: the write time-out
// plus the time each byte takes on the line (at least 10 ms per byte), so a long
// write at a slow rate is not cut short. Returns -2 for a null argument or
// negative time-outs.
int vuart_win_compute_timeouts(const vuart_config_t *cfg, vuart_win_timeouts *out);
