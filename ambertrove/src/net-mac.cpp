/*
 * Provides the MAC Lookup screen as a placeholder page, ignoring both arguments.
 */
#include "net-mac.hpp"

#include "main-todo.hpp"

#include <QLabel>

namespace ambertrove {

QWidget* macScreen(App&, QMainWindow*) { return placeholderPage("MAC Lookup"); }

} // namespace ambertrove
