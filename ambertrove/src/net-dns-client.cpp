#include "net-dns-client.hpp"

namespace ambertrove {

// Not built yet: without a page the shell shows an empty one and asks again next time.
QWidget* dnscScreen(App&, QMainWindow*) { return nullptr; }

} // namespace ambertrove
