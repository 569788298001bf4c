#pragma once
// Files dragged onto a page from a file manager.
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <string>

class QMimeData;
class QPlainTextEdit;
class QWidget;

namespace ambertrove {

// The local paths of a drop, in the order given; empty when it holds anything else (text, a
// remote address), which then keeps its usual meaning.
QStringList droppedPaths(const QMimeData* data);

// Takes drops of local files and folders anywhere on page (its entries and text boxes
// included) and hands their paths to onDrop, in drop order. Other drops behave as before.
void acceptFileDrops(QWidget* page, std::function<void(const QStringList& paths)> onDrop);

// The text of a dropped file for a text entry: one regular file of UTF-8 text. A folder,
// several files, an unreadable file or binary data is refused with a message saying why.
std::expected<QString, std::string> readDroppedText(const QStringList& paths);

// A text page's drop: a dropped text file is read on the background pool and its text put into
// entry (laid out in the background when large); a drop the page cannot use leaves entry as it
// was and hands the reason to say. say("") clears an earlier reason after a good drop.
void loadTextOnDrop(QWidget* page, QPlainTextEdit* entry,
                    std::function<void(const QString& reason)> say);

} // namespace ambertrove
