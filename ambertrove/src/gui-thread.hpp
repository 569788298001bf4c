#pragma once
#include <functional>

namespace ambertrove {

// Runs fn on the GUI thread. From any other thread it is queued behind earlier calls and this
// returns at once; on the GUI thread (also before the event loop runs) it runs immediately.
void runOnGui(std::function<void()> fn);

} // namespace ambertrove
