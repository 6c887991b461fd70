/*
 * Sends one "closeDevice" request to the registered handler and logs the outcome. A missing
 * handler, a refusal and an exception all end as a log line, so the caller learns nothing of them.
 */
#include "services/usb_service.h"

#include <QtDebug>

UsbService &UsbService::instance() {
    static UsbService service;  // interface thread only
    return service;
}

QString UsbService::channelName() { return QStringLiteral("velkorin_tools/usb"); }

// Replaces the earlier handler; an empty one brings back the "no handler" outcome.
void UsbService::setNativeHandler(Handler handler) { handler_ = std::move(handler); }

void UsbService::closeDevice() {
    const QString method = QStringLiteral("closeDevice");
    const QVariantMap args{{QStringLiteral("deviceId"), QVariant()}};
    QString error;
    bool ok = false;
    if (!handler_) {
        error = QStringLiteral("no handler for method \"%1\" on channel \"%2\"")
                    .arg(method, channelName());
    } else {
        try {
            // When the handler returns false without setting `error`, the log line ends without a
            // reason.
            ok = handler_(method, args, &error);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
    }
    if (ok)
        qDebug().noquote() << QStringLiteral("所有设备连接已关闭");
    else
        qDebug().noquote() << QStringLiteral("关闭设备连接时出错: ") + error;
}
