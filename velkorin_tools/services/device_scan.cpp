/*
 * Runs a device scan in a worker and hands back one list of boards. scanDevices starts the worker,
 * whose body _scanWorker builds the bindings and calls runScan; that sets the subnets, scans, and
 * has describeDevice query the boards one after another. Failures widen in steps: a failed side
 * query is only logged or taken as "free", a failing board becomes a note, and a failing scan
 * gives an empty list with a message. The bindings factory is shared state behind a mutex.
 */
#include "services/device_scan.h"

#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "utils/app_log.h"

#include <QDateTime>
#include <QStringList>
#include <QtDebug>

#include <mutex>

namespace {

std::mutex g_factoryMutex;
ScanBindingsFactory g_factory;  // guarded by g_factoryMutex

// The factory is called with the mutex held, so it must not call setBindingsFactoryForTesting
// itself: the mutex is not recursive. The library's bindings are built after the lock is released.
std::unique_ptr<ScanBindings> makeBindings() {
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        if (g_factory) return g_factory();
    }
    return std::make_unique<LibraryScanBindings>();
}

void debugLine(const QString &line) { qDebug().noquote() << line; }

// A text a board sent, fit for one log line (a line break in it cannot start
// a line of its own).
QString boardText(const QString &text) { return boardDisplayText(text, 256); }

QString now() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString stamped(const QString &text) {
    return QLatin1Char('[') + now() + QStringLiteral("] ") + text;
}

// The text form of whatever a binding raised.
QString failureText(const std::exception &e) { return errorText(e); }

// The scan itself failed: nothing is listed.
ScanResult scanFailed(const QString &error) {
    debugLine(stamped(QStringLiteral("扫描设备失败: ") + error));
    return ScanResult{{}, l10n::tr("扫描设备失败: {0}", {error})};
}

// Describes one board; appends its record or its note. Never raises.
void describeDevice(ScanBindings &lib, int sn, QList<DeviceInfo> &devices, QStringList &notes) {
    // True only between a successful open and the attempt to close; the handler below reads it to
    // decide whether a close is still owed.
    bool opened = false;
    try {
        debugLine(QStringLiteral("获取设备 SN: %1 的类型和型号中...").arg(sn));
        const int type = lib.type(sn);
        debugLine(QStringLiteral("\t设备类型: %1").arg(type));

        if (type == kDeviceTypeUsb) {
            bool busy = false;
            try {
                busy = lib.usbIsBusy(sn);
            } catch (const std::exception &) {
                busy = false;  // a library without the busy query: treated as free
            }
            if (busy) {
                // A busy board is listed without being opened, so its firmware text stays empty
                // and its number 0.
                QString model = lib.usbModel(sn);
                if (model.isEmpty()) model = l10n::tr("USB 设备");
                debugLine(QStringLiteral("\tUSB 接口被占用 model=") + boardText(model));
                devices.append(
                    DeviceInfo{sn, type, model, QString(), 0, true, QString(), QString()});
                return;
            }
        } else if (type == kDeviceTypeNetwork) {
            QString address;
            // A failed address query costs only the address: the text stays empty and the board is
            // still described. The address ends up only in the record of a busy board.
            try {
                address = lib.ip(sn);
            } catch (const std::exception &e) {
                debugLine(QStringLiteral("Device_GetIP: ") + failureText(e));
            }
            try {
                // Asked before any open, since a busy board is described from this answer alone.
                // When the query fails or the board is free, control falls through to the ordinary
                // open below.
                const ffi::NetBroadcastInfo info = lib.broadcastInfo(sn);
                if (info.isBusy) {
                    debugLine(QStringLiteral("\t端口占用: ") + boardText(info.busyOwner));
                    const QString model = info.model.isEmpty() ? l10n::tr("网口设备") : info.model;
                    devices.append(DeviceInfo{sn, type, model, info.firmwareVersion,
                                              parseFirmwareVersion(info.firmwareVersion), true,
                                              info.busyOwner, address});
                    return;
                }
            } catch (const std::exception &e) {
                debugLine(QStringLiteral("NetDevice_GetBroadcastInfo: ") + failureText(e));
            }
        }

        // If this raises, `opened` is still false and the handler adds a note without closing.
        lib.open(sn);
        opened = true;
        const QString model = lib.model(sn);
        debugLine(QStringLiteral("\t设备型号: ") + boardText(model));
        const QString firmware = lib.firmwareVersion(sn);
        const std::int64_t number = parseFirmwareVersion(firmware);
        debugLine(QStringLiteral("\t设备版本: ") + boardText(firmware) + QLatin1Char(' ') +
                  QString::number(number));
        devices.append(DeviceInfo{sn, type, model, firmware, number, false, QString(), QString()});
        // Cleared before the close, so a close that raises is not tried a second time by the
        // handler. The record is already in the list by then: such a board is listed and also has
        // a note.
        opened = false;
        lib.close(sn);
    } catch (const std::exception &e) {
        notes.append(l10n::tr("设备(SN:{0})操作失败: {1}", {sn, failureText(e)}));
        // Only a board this scan opened is closed: the tool counts the users of
        // a board, and a close without an open would take the board away from
        // a panel that holds it.
        if (opened) {
            try {
                lib.close(sn);
            } catch (const std::exception &) {
            }
        }
    }
}

}  // namespace

// Affects scans that build their bindings afterwards; a running scan keeps the ones it has.
void DeviceScanner::setBindingsFactoryForTesting(ScanBindingsFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

ScanResult DeviceScanner::runScan(ScanBindings &lib, const QString &subnets) {
    try {
        if (!lib.libraryLoaded())
            return scanFailed(l10n::tr("libvelkorin 库加载失败，请确认应用已完整安装"));
        debugLine(stamped(QStringLiteral("扫描设备中...")));

        QStringList notes;
        const QString trimmed = subnets.trimmed();
        // A library that refuses the subnets does not end the scan. The user gets a note only when
        // subnets were asked for; with an empty setting the failure is just logged.
        try {
            // Also when empty: the library then forgets the subnets of an
            // earlier scan.
            lib.setScanSubnet(trimmed);
        } catch (const std::exception &e) {
            debugLine(QStringLiteral("NetDevice_SetScanSubnet: ") + failureText(e));
            if (!trimmed.isEmpty())
                notes.append(l10n::tr("当前库不支持跨网段搜索，请更新 libvelkorin"));
        }

        // An error raised here leaves through the outer handler, which returns only the failure
        // text: notes gathered so far are dropped.
        const QList<int> sns = lib.scan();
        debugLine(stamped(QStringLiteral("扫描到 %1 个设备").arg(sns.size())));

        QList<DeviceInfo> devices;
        for (const int sn : sns) describeDevice(lib, sn, devices, notes);

        debugLine(stamped(QStringLiteral("扫描完成")));
        return ScanResult{devices, notes.join(QLatin1Char('\n'))};
    } catch (const std::exception &e) {
        return scanFailed(failureText(e));
    } catch (...) {
        return scanFailed(QStringLiteral("Exception: unknown error"));
    }
}

// The handler here covers building the bindings, which happens before runScan and its own
// handlers.
ScanResult DeviceScanner::_scanWorker(const Args &args) {
    try {
        const std::unique_ptr<ScanBindings> lib = makeBindings();
        return runScan(*lib, args.subnets);
    } catch (const std::exception &e) {
        return scanFailed(failureText(e));
    }
}

void DeviceScanner::scanDevices(QObject *receiver, const QString &subnets, Done done) {
    // Holds its own copy of `done`, because it serves two paths: a reply without a result, and a
    // worker that could not be started.
    auto requestFailed = [done](const QString &error) {
        AppLog::append(QStringLiteral("tools"), QStringLiteral("设备扫描失败: ") + error);
        done(ScanResult{{}, l10n::tr("设备扫描失败: {0}", {error})});
    };
    try {
        Args args;
        args.language = l10n::AppLocalization::code();
        args.subnets = subnets;
        worker::runOneShot<Args>(
            receiver, std::move(args),
            [](const Args &a, const worker::Post &) {
                // The result crosses back inside a QVariant, which relies on ScanResult being
                // declared as a metatype.
                return QVariantMap{{QStringLiteral("result"), QVariant::fromValue(_scanWorker(a))}};
            },
            [done, requestFailed](const QVariantMap &reply) {
                const QVariant result = reply.value(QStringLiteral("result"));
                // A reply without "result" yields an invalid variant, which cannot convert; the
                // worker's "error" text is then reported, or the fallback text if that is missing
                // too.
                if (result.canConvert<ScanResult>()) {
                    done(result.value<ScanResult>());
                    return;
                }
                requestFailed(
                    reply
                        .value(QStringLiteral("error"), QStringLiteral("Exception: no scan result"))
                        .toString());
            });
    } catch (const std::exception &e) {
        requestFailed(errorText(e));
    }
}
