#pragma once
#include "prefs.hpp"

class QApplication;
class QMainWindow;
class QWidget;

namespace ambertrove {

// What a page builder gets besides the main window: the toolkit application and the
// per-user preference store.
struct App {
    QApplication* qt = nullptr;
    Prefs* prefs = nullptr;
};

} // namespace ambertrove
