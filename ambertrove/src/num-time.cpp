#include "num-time.hpp"

namespace ambertrove {

// Not built yet: without a page the shell shows an empty one and asks again next time.
QWidget* timeScreen(App&, QMainWindow*) { return nullptr; }

} // namespace ambertrove
