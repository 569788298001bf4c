/*
 * Provides the Ping screen as a placeholder page, ignoring both arguments.
 */
#include "net-ping.hpp"

#include "main-todo.hpp"

#include <QLabel>

namespace ambertrove {

QWidget* pingScreen(App&, QMainWindow*) { return placeholderPage("Ping"); }

} // namespace ambertrove
