/*
 * Fills the TCP proxy's place with a page of fixed text.
 */
#include "net-tcp-proxy.hpp"

#include "main-todo.hpp"

#include <QLabel>

namespace ambertrove {

QWidget* tcpProxyScreen(App&, QMainWindow*) { return placeholderPage("TCP Proxy - Coming Soon!"); }

} // namespace ambertrove
