#pragma once
// What the lookup pages (WHOIS, HTTP client, IP information) share: an entry with its action
// button, and running the action on the background pool so the window never waits for a
// network peer.
#include <cstddef>
#include <functional>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ambertrove {

// The work of one lookup: runs on a background thread, returns the text to show.
using LookupWork = std::function<std::string()>;

// Connects the button and Enter in the entry to a lookup. prepare runs on the GUI thread (it
// reads and tidies the inputs and clears the result) and returns the work; the button is
// disabled while the work runs, and show gets its text on the GUI thread before the button is
// enabled again. A click or Enter while a lookup runs starts nothing.
void connectLookup(QLineEdit* entry, QPushButton* button, std::function<LookupWork()> prepare,
                   std::function<void(const std::string&)> show);

// Text widgets lay out long texts, and above all long lines, so slowly that a few megabytes
// would hold the window for minutes: a result shows at most this much, with a last line saying
// how much more there was.
inline constexpr std::size_t kShownResultLimit = std::size_t(1) << 20;

// Puts text into the result (see kShownResultLimit); a result with lines too long to wrap
// quickly scrolls sideways instead.
void showResult(QPlainTextEdit* result, const std::string& text);

} // namespace ambertrove
