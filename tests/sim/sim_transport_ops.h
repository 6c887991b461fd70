// The operation table of each transport by record type, for the simulator's
// in-process boards and the tests that keep a transport's framing and
// connection hooks but swap its I/O for their own.
#pragma once

#include "SerialPortDev.h"
#include "dev_list.h"
#include "netdev.h"
#include "usbdev.h"

namespace vksim {

// The table of a transport by record type (VK_DEV_*), else vk_no_ops.
inline const vk_dev_ops_t *transport_ops(int type) {
    switch (type) {
        case VK_DEV_USB:
            return &usbdev_ops;
        case VK_DEV_NET:
            return &netdev_ops;
        case VK_DEV_SERIAL:
            return &serialdev_ops;
        default:
            return &vk_no_ops;
    }
}

}  // namespace vksim
