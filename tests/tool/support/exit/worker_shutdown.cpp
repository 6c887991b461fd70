// Every tool test program ends the way the tool quits: the long-lived workers
// still running are asked to stop, finish their library call, close their
// boards and end, and the program waits for them (and for the one-shot jobs)
// before the application object goes. No worker thread outlives a test
// program, and one that does not stop in time fails it.
//
// Compiled into each test program (not the support library), so it needs no
// call from the test's own main.

#include "utils/worker.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kWorkerWaitMs = 30000;

void stopWorkersAtExit() {
    // Then the pool's idle threads go too, all the way out of the process:
    // the leak check at exit must not meet one halfway through its clean-up.
    if (worker::WorkerRegistry::instance().shutdown(kWorkerWaitMs) &&
        worker::WorkerRegistry::instance().endPoolThreads(kWorkerWaitMs))
        return;
    std::fprintf(stderr, "FAIL: a worker was still running %d s after the tests ended\n",
                 kWorkerWaitMs / 1000);
    std::fflush(stderr);
    // Leave without the process's destructors: they would run beside the
    // worker that is still inside a library call.
    std::_Exit(1);
}

void installWorkerShutdown() { qAddPostRoutine(stopWorkersAtExit); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installWorkerShutdown)
