/*
 * Fills a test's data table with one row per transport and runs the fetched row; the column names
 * and types declared here must match what the fetching side asks for.
 */
#include "support/other_transports.h"

#include <QTest>

namespace vkt_test {

void addTransportRows(const ChildBoard &usb, const ChildBoard &serialLink, const QString &usbFlag,
                      const QString &serialFlag) {
    QTest::addColumn<int>("transport");
    QTest::addColumn<ChildBoard>("board");
    QTest::addColumn<QString>("flag");
    QTest::newRow("usb") << int(Transport::Usb) << usb << usbFlag;
    // An empty serialFlag falls back to usbFlag.
    QTest::newRow("serial_link") << int(Transport::SerialLink) << serialLink
                                 << (serialFlag.isEmpty() ? usbFlag : serialFlag);
}

void verifyTransportRow() {
    QFETCH(int, transport);
    QFETCH(ChildBoard, board);
    QFETCH(QString, flag);
    VKT_VERIFY_CHILD_ON(Transport(transport), flag, board);
}

}  // namespace vkt_test
