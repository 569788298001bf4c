#pragma once
#include "app.hpp"

#include <functional>
#include <string>

class QApplication;
class QTreeWidget;

namespace ambertrove {

// The navigation tree of all visible modules, every branch open. onSelected gets the module ID
// of each node the user selects.
QTreeWidget* getMenu(std::function<void(const std::string&)> onSelected);

// Fills the main window: navigation on the left, intro and page on the right; sizes and
// centres it and shows the module that was shown last (the welcome page on a first run).
void Setup(App& app, QMainWindow* window);

// Logs the application's start, stop and focus changes.
void LogLifecycle(QApplication& app);

// Makes SIGTERM and SIGINT close every window, as the window's close button does, so that a
// session logout or Ctrl+C in a terminal quits cleanly: background work stops and the process
// exits with status 0.
void quitOnTerminateSignals();

} // namespace ambertrove
