#pragma once
// What every server page shares with its server: the log callback that the server calls from its
// background threads, the stop function that starting a server returns, and the glue that turns
// log callbacks into appends on the page's log, in order, on the GUI thread.
#include <functional>
#include <string>

namespace ambertrove {

class LogView;

// Takes one line of text without its line break; safe to call from any thread.
using LogCallback = std::function<void(const std::string& line)>;
// Stops a running server; called on the GUI thread and returns at once.
using StopFunction = std::function<void()>;

// Appends text exactly as given (no line break added) to the end of log, on the GUI thread.
// Calls from one thread arrive in the order they were made; a flood of them arrives in batches,
// at most four times a second. Appends that arrive after the widget is gone are dropped.
std::function<void(const std::string& text)> appendToLog(LogView* log);

// The log callback of a server page: each line and "\n" go to the end of log.
LogCallback logCallbackFor(LogView* log);

} // namespace ambertrove
