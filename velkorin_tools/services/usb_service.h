// Asks the tool's native side to close every device connection. The sidebar
// calls it when it is taken down. The native side answers on a method channel
// of its own; where none is registered (the Linux build registers none) the
// call fails and is only logged.
#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

class UsbService {
  public:
    // Answers one method call: true on success, false with `error` set.
    using Handler =
        std::function<bool(const QString &method, const QVariantMap &args, QString *error)>;

    static UsbService &instance();
    static QString channelName();  // ends in "/usb"

    // Sends "closeDevice" with {"deviceId": null} and writes the outcome to
    // the debug output. Never raises, shows nothing.
    void closeDevice();

    // The native side registers its handler here (none on Linux).
    void setNativeHandler(Handler handler);

  private:
    UsbService() = default;
    Handler handler_;
};
