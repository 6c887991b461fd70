/*
 * Stand-in for the macOS serial driver requests, and for the two macOS
 * terminal flags of RTS/CTS flow control that the Linux <termios.h> lacks.
 * The flag values are free bits of the Linux c_cflag; they never reach a
 * kernel, since the tests route every terminal call to a fake terminal.
 */
#ifndef VK_STANDIN_IOSS_H
#define VK_STANDIN_IOSS_H

#include <sys/ioctl.h>
#include <termios.h>

/* Sets input and output speed to any rate the driver accepts. */
#define IOSSIOSPEED _IOW('T', 2, speed_t)

#ifndef CCTS_OFLOW
#define CCTS_OFLOW 0x00200000
#endif
#ifndef CRTS_IFLOW
#define CRTS_IFLOW 0x00400000
#endif

#endif
