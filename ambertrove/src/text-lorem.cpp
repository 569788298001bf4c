#include "text-lorem.hpp"

namespace ambertrove {

// Not built yet: without a page the shell shows an empty one and asks again next time.
QWidget* loremScreen(App&, QMainWindow*) { return nullptr; }

} // namespace ambertrove
