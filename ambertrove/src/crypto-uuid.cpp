#include "crypto-uuid.hpp"

namespace ambertrove {

// Not built yet: without a page the shell shows an empty one and asks again next time.
QWidget* uuidScreen(App&, QMainWindow*) { return nullptr; }

} // namespace ambertrove
