// USB transport: the record operations, the delete callback and the counted
// open/close that the device-level exports share.
#pragma once

#include <cstdint>

#include "dev_list.h"

// Product filter of the scan.
constexpr uint16_t VK_USB_VENDOR_ID = 0x0483;
constexpr uint16_t VK_USB_PRODUCT_ID = 0x7918;

// First synthetic serial number of a busy board whose own number is unknown;
// later ones count down from it.
constexpr int32_t VK_USB_BUSY_SN_BASE = -2000000000;

// Initialises libusb once for the process (and fills the entry-point table).
// Returns 0 or the libusb code - 1000; a failure is retried at the next call.
int _usb_dev_init();

// Record operations. Open and close take the record lock themselves (a frame
// exchange may already hold it: it is recursive); write and read run under the
// caller's record lock, so an exchange takes that lock once.
int usbdev_open(vk_device_t *dev);
int usbdev_close(vk_device_t *dev);
int usbdev_write(vk_device_t *dev, const uint8_t *buf, uint32_t len, uint32_t *written,
                 int timeout_ms);
int usbdev_read(vk_device_t *dev, uint8_t *buf, uint32_t cap, uint32_t *got, int timeout_ms);

// The USB transport: enciphered framing, one bulk transfer per reply.
extern const vk_dev_ops_t usbdev_ops;

// Delete callback of USB records: closes an open handle, releases the busy
// marker and drops the record's libusb device reference.
void UsbDev_Del_CallBack(vk_device_t *dev);
// Drops every USB record whose open count is not above 0 from the registry,
// running UsbDev_Del_CallBack on each.
void vk_list_purge_closed_usb();

// Counted open and close of a USB record by serial number. The caller holds
// vk_registry_lock() and keeps it until these return (UsbDevice_Open/Close and
// Device_Open/Close share them).
int usbdev_open_counted_locked(int32_t sn);
int usbdev_close_counted_locked(int32_t sn);

// Reads a board's USB serial-number text: at least 8 hexadecimal digits, '_',
// a model of 1 to 15 letters and digits, '_' (the last one), a decimal number
// from 1 to 2147483647 and nothing else. On success writes the model
// (terminated, 16 bytes) and the number and returns true.
bool usbdev_parse_busy_path(const char *text, char model[16], int32_t *sn);

// Linux: where the kernel's per-device attribute folders are looked for when
// the serial-number text of a busy board is needed (default
// "/sys/bus/usb/devices"). Tests point it at a folder of their own; a null
// or empty root restores the default.
void usbdev_set_sysfs_root(const char *root);
