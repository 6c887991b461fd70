// The device scan: a one-shot worker loads the library, hands it the extra
// subnets of the settings, runs the library's combined scan and describes
// every board found as a DeviceInfo. The interface thread starts it with
// scanDevices and receives exactly one ScanResult.
#pragma once

#include "services/scan_bindings.h"
#include "services/scan_result.h"
#include "utils/worker.h"

#include <QObject>
#include <QString>

#include <functional>

class DeviceScanner {
  public:
    struct Args : worker::WorkerArgs {
        // The extra subnets, the entries of the setting joined by ",".
        QString subnets;
    };
    using Done = std::function<void(const ScanResult &)>;

    // Starts one scan (interface thread). `done` runs on the interface thread
    // with the result while `receiver` exists. Never fails: a scan that cannot
    // run comes back as an empty list with a message.
    static void scanDevices(QObject *receiver, const QString &subnets, Done done);

    // The worker's body: loads nothing itself (the worker context did), scans
    // through the bindings and never raises.
    static ScanResult _scanWorker(const Args &args);
    static ScanResult runScan(ScanBindings &lib, const QString &subnets);

    // Tests: the bindings the worker uses (null: the library's).
    static void setBindingsFactoryForTesting(ScanBindingsFactory factory);
};
