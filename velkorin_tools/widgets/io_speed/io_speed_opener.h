// Opens the IO speed tab of a board ("io_speed_panel_" + serial number), or
// shows it when it is open.
#pragma once

#include <QString>

QString ioSpeedTabId(int sn);
void openIoSpeedPanel(int sn);
