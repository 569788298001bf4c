#include "text-json.hpp"

namespace ambertrove {

// Not built yet: without a page the shell shows an empty one and asks again next time.
QWidget* jsonScreen(App&, QMainWindow*) { return nullptr; }

} // namespace ambertrove
