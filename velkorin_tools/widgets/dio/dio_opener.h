// Opens the digital I/O tab of a DIO board ("dio_4di4do_panel_" + serial
// number, for the feature keys "dio_2di2do" ... "dio_16di16do"), or shows it
// with its state when it is open.
#pragma once

#include "services/device_info.h"

#include <QString>

QString dioPanelTabId(int channels, int sn);
void openDioPanel(const DeviceInfo &device, int channels);
