/* Stand-in: the serial-service names and keys of the I/O Kit registry. */
#ifndef VK_STANDIN_IOSERIALKEYS_H
#define VK_STANDIN_IOSERIALKEYS_H

#define kIOSerialBSDServiceValue "IOSerialBSDClient"
#define kIOSerialBSDTypeKey "IOSerialBSDClientType"
#define kIOSerialBSDAllTypes "IOSerialStream"
#define kIOCalloutDeviceKey "IOCalloutDevice"

#endif
