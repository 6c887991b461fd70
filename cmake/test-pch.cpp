// The owner of the library tests' precompiled GoogleTest headers (see
// test-pch.cmake): a test program without tests.
#include <gtest/gtest.h>
