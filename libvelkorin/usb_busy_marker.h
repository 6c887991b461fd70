// Cross-process busy marker of USB boards and the platform's identifier of a
// board held elsewhere (Windows build).
//
// While this process uses a board it owns a named mutex "Local\velkorin-usb-<bus>-<address>".
// Another process finding the name already there knows the board is taken and
// lists it as busy. The name vanishes with the last handle, so a crashed holder
// frees the board by itself.
//
// The functions acting on the system (acquire, release, instance-id lookup) exist
// only in the Windows build; the pure helpers below them are built everywhere so
// that the native test suite checks them too.
#pragma once

#include <cstddef>
#include <cstdint>

// Acquires the marker of the board at (bus, address): creates the named mutex
// owned by the caller.
//   0                  acquired; *marker holds the handle (release it later)
//   VK_ERR_USB_BUSY    the name existed: another holder has the board; *marker stays null
//   VK_ERR_USB_MARKER  the mutex could not be created; *marker stays null
//   VK_ERR_PARAM       marker is null
int usb_busy_marker_acquire(uint8_t bus, uint8_t address, void **marker);

// Releases a marker from usb_busy_marker_acquire and sets *marker to null.
// A null pointer or a null handle is ignored.
void usb_busy_marker_release(void **marker);

// The last path component of the device instance identifier the system keeps
// for the USB device (vid, pid) at `port_path` (the port numbers from the root
// hub down, as libusb_get_port_numbers gives them; may be null with
// port_count 0), read without opening the device. Writes at most cap-1
// characters and a terminator into out. Returns the length written, 0 when the
// system knows no such device or cannot tell which of several it is, -2 for a
// null out or cap 0.
int usb_instance_id_tail(uint16_t vid, uint16_t pid, const uint8_t *port_path, int port_count,
                         char *out, size_t cap);

// ---- pure helpers (every build) ----

// Writes the marker name for (bus, address) into out. Returns its length, or
// -2 when out is null or cap too small for the whole name (nothing cut).
int usb_busy_marker_name(uint8_t bus, uint8_t address, char *out, size_t cap);

// One present USB device as the system lists it, for usb_pick_instance.
struct usb_instance_candidate {
    const char *instance_id;  // such as USB\VID_0483&PID_7918\0123ABCD_VK2410_12345678
    const char *hardware_id;  // first hardware id, such as USB\VID_0483&PID_7918&REV_0200
    uint32_t hub_port;        // the port number on its parent hub; 0 when unknown
};

// Chooses the candidate that is the device (vid, pid) whose last hub port is
// `hub_port` (0 when unknown). Only candidates whose hardware id names that vid
// and pid count, and not the interfaces of a composite device ("&MI_"). With a known port, the one
// candidate on that port wins; with no port match or an unknown port, a single candidate of that
// vid and pid wins. Returns its index, or -1 when none or several remain (the board then cannot be
// told apart and takes a made-up serial number).
int usb_pick_instance(const usb_instance_candidate *list, int count, uint16_t vid, uint16_t pid,
                      uint32_t hub_port);

// The last path component of an instance id (after the last backslash; the
// whole text when it has none). Writes at most cap-1 characters; returns the
// length written, -2 for null arguments or cap 0.
int usb_instance_id_last_component(const char *instance_id, char *out, size_t cap);
