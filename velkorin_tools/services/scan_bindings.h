// What a device scan asks of the library, one call each. The scan runs
// against this interface so that the failures no simulated board can produce
// (a library without an export, a board that refuses a read) can be scripted;
// the tool always uses LibraryScanBindings. Every call but usbModel raises the
// binding's error on failure.
#pragma once

#include "ffi/device.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class ScanBindings {
  public:
    virtual ~ScanBindings() = default;

    virtual bool libraryLoaded() = 0;
    virtual void setScanSubnet(const QString &subnets) = 0;
    virtual QList<int> scan() = 0;
    virtual int type(int sn) = 0;
    virtual bool usbIsBusy(int sn) = 0;
    virtual QString usbModel(int sn) = 0;  // "" on any failure
    virtual QString ip(int sn) = 0;
    virtual ffi::NetBroadcastInfo broadcastInfo(int sn) = 0;
    virtual void open(int sn) = 0;
    virtual QString model(int sn) = 0;
    virtual QString firmwareVersion(int sn) = 0;
    virtual void close(int sn) = 0;
};

// The bindings of the library loaded in the calling context.
class LibraryScanBindings : public ScanBindings {
  public:
    bool libraryLoaded() override;
    void setScanSubnet(const QString &subnets) override;
    QList<int> scan() override;
    int type(int sn) override;
    bool usbIsBusy(int sn) override;
    QString usbModel(int sn) override;
    QString ip(int sn) override;
    ffi::NetBroadcastInfo broadcastInfo(int sn) override;
    void open(int sn) override;
    QString model(int sn) override;
    QString firmwareVersion(int sn) override;
    void close(int sn) override;
};

using ScanBindingsFactory = std::function<std::unique_ptr<ScanBindings>()>;
