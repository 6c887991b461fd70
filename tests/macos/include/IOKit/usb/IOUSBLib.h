/* Stand-in: the USB device class and property names of the I/O Kit registry. */
#ifndef VK_STANDIN_IOUSBLIB_H
#define VK_STANDIN_IOUSBLIB_H

#define kIOUSBDeviceClassName "IOUSBDevice"
#define kUSBVendorID "idVendor"
#define kUSBProductID "idProduct"

#endif
