// The "other transports" case every panel test ends with: its network boards
// run in the test itself; a USB board and a serial-link board each in a fresh
// run of the program (child_run.h), one row per transport.
//
//   void otherTransports_data() {
//       vkt_test::addTransportRows({usbSn, QStringLiteral("VK2490")}, {serialSn});
//   }
//   void otherTransports() { vkt_test::verifyTransportRow(); }
#pragma once

#include "support/child_run.h"

#include <QMetaType>
#include <QString>

Q_DECLARE_METATYPE(vkt_test::ChildBoard)

namespace vkt_test {

// The rows "usb" and "serial_link": the board each fresh run serves and the
// child flag that picks the case the run makes against it (the serial-link
// run's is the USB run's unless given).
void addTransportRows(const ChildBoard &usb, const ChildBoard &serialLink,
                      const QString &usbFlag = QStringLiteral("--child"),
                      const QString &serialFlag = QString());

// The row's fresh run; skips where its transport cannot be served here, fails
// with the run's output unless it passes.
void verifyTransportRow();

}  // namespace vkt_test
