/*
 * Stand-in for the I/O Kit registry calls the macOS serial discovery uses
 * (see CoreFoundation/CoreFoundation.h for how the stand-in is used).
 *
 * Reference rules kept by the fake: every io_object_t handed out (iterator,
 * service, parent) carries one reference the caller releases with
 * IOObjectRelease; IOServiceGetMatchingServices always consumes the one
 * reference of the matching dictionary, also when it fails.
 */
#ifndef VK_STANDIN_IOKITLIB_H
#define VK_STANDIN_IOKITLIB_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int mach_port_t;
typedef int kern_return_t;
#define MACH_PORT_NULL ((mach_port_t)0)
#define KERN_SUCCESS 0

typedef mach_port_t io_object_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_registry_entry_t;
typedef io_object_t io_service_t;
typedef char io_name_t[128];
typedef UInt32 IOOptionBits;

#define kIOServicePlane "IOService"

CFMutableDictionaryRef IOServiceMatching(const char *name);
kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching,
                                           io_iterator_t *existing);
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);
CFStringRef IOObjectCopyClass(io_object_t object);
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options);
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t *parent);

#ifdef __cplusplus
}
#endif

#endif
