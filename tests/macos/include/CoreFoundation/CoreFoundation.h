/*
 * Stand-in for the few Core Foundation types, constants and calls the macOS
 * serial discovery uses, so that source builds and runs on Linux against a
 * fake I/O registry (tests/macos/fake_iokit.cpp). Only what that source needs
 * is declared; names and signatures are those of the platform.
 *
 * Reference rules kept by the fake: objects from a create or copy call are
 * handed out with one reference the caller owns; CFRelease drops one; CFSTR
 * constants are never freed. The fake counts every live reference and every
 * release of an object that had none left.
 */
#ifndef VK_STANDIN_COREFOUNDATION_H
#define VK_STANDIN_COREFOUNDATION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Boolean;
typedef uint32_t UInt32;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;

typedef const void *CFTypeRef;
typedef const struct __CFString *CFStringRef;
typedef const struct __CFNumber *CFNumberRef;
typedef const struct __CFDictionary *CFDictionaryRef;
typedef struct __CFDictionary *CFMutableDictionaryRef;
typedef const struct __CFAllocator *CFAllocatorRef;

extern const CFAllocatorRef kCFAllocatorDefault;

typedef UInt32 CFStringEncoding;
#define kCFStringEncodingUTF8 ((CFStringEncoding)0x08000100)

typedef CFIndex CFNumberType;
enum { kCFNumberIntType = 9 };

typedef CFIndex CFComparisonResult;
enum { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 };
typedef CFOptionFlags CFStringCompareFlags;

CFStringRef __CFStringMakeConstantString(const char *cStr);
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")

CFTypeID CFGetTypeID(CFTypeRef cf);
void CFRelease(CFTypeRef cf);

CFTypeID CFStringGetTypeID(void);
Boolean CFStringGetCString(CFStringRef theString, char *buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions);

CFTypeID CFNumberGetTypeID(void);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr);

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key, const void *value);

#ifdef __cplusplus
}
#endif

#endif
