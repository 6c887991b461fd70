// Long operations that must not be cut short by quitting the tool. A firmware
// image half written leaves a board that may no longer start, so the tool asks
// before it quits while one is running.
//
// The firmware panel holds a FirmwareUpdateScope for as long as its update
// runs (from the first write to the board until the worker's final reply).
// Any thread may hold one; the count is process-wide.
#pragma once

namespace busy {

class FirmwareUpdateScope {
  public:
    FirmwareUpdateScope();
    ~FirmwareUpdateScope();
    FirmwareUpdateScope(const FirmwareUpdateScope &) = delete;
    FirmwareUpdateScope &operator=(const FirmwareUpdateScope &) = delete;
};

// Whether any firmware update is running in this process.
bool firmwareUpdateRunning();
// How many are running (one per board being updated).
int firmwareUpdatesRunning();

}  // namespace busy
