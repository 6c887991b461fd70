/*
 * Counts live scopes in one atomic, so overlapping updates on different threads keep the process
 * busy until the last scope ends.
 */
#include "utils/busy_operations.h"

#include <atomic>

namespace busy {

namespace {
std::atomic<int> g_firmwareUpdates{0};
}  // namespace

FirmwareUpdateScope::FirmwareUpdateScope() { g_firmwareUpdates.fetch_add(1); }
FirmwareUpdateScope::~FirmwareUpdateScope() { g_firmwareUpdates.fetch_sub(1); }

bool firmwareUpdateRunning() { return g_firmwareUpdates.load() > 0; }
int firmwareUpdatesRunning() { return g_firmwareUpdates.load(); }

}  // namespace busy
