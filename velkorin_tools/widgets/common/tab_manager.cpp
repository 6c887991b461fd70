/*
 * Keeps one non-owning global pointer, null until setCurrent() stores a manager.
 */
#include "widgets/common/tab_manager.h"

namespace {
TabManager *g_current = nullptr;  // interface thread only
}

TabManager *TabManager::current() { return g_current; }
void TabManager::setCurrent(TabManager *manager) { g_current = manager; }
