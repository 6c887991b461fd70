// Makes the device sidebar for a home screen and ties the two together: the
// home screen owns the width and the collapsed state, the sidebar reports the
// drags of its edge, the taps on its collapse tab and the board chosen.
// The start-up hands it to the home screen as its sidebar hook.
#pragma once

class HomeScreen;
class QWidget;

QWidget *makeDeviceSidebar(HomeScreen *home);
