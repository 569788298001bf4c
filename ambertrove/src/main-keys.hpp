#pragma once
// Keys the whole window shares, whatever page has the focus.
class QLineEdit;
class QWidget;

namespace ambertrove {

// Ctrl+K, and Ctrl+F where the focused widget has no use for it, focus filterBox from anywhere
// in window. Ctrl+Tab and Ctrl+Shift+Tab move the focus on from a text box that takes Tab as a
// character, as Tab and Shift+Tab do from every other widget.
void installShellKeys(QWidget* window, QLineEdit* filterBox);

} // namespace ambertrove
