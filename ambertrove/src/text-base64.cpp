#include "text-base64.hpp"

namespace ambertrove {

// Not built yet: without a page the shell shows an empty one and asks again next time.
QWidget* base64Screen(App&, QMainWindow*) { return nullptr; }

} // namespace ambertrove
