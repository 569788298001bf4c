#include "crypto-checksum.hpp"

namespace ambertrove {

// Not built yet: without a page the shell shows an empty one and asks again next time.
QWidget* checksumScreen(App&, QMainWindow*) { return nullptr; }

} // namespace ambertrove
