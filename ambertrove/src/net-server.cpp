#include "net-server.hpp"

#include "gui-thread.hpp"

#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>

namespace ambertrove {

std::function<void(const std::string&)> appendToLog(QPlainTextEdit* log) {
    // The pointer is created and read on the GUI thread only; runOnGui keeps the order.
    QPointer<QPlainTextEdit> target(log);
    return [target](const std::string& text) {
        runOnGui([target, text = QString::fromUtf8(text.data(), qsizetype(text.size()))] {
            if (target.isNull()) {
                return;
            }
            // Follow new lines while the view is at the end; leave it where the user scrolled.
            QScrollBar* bar = target->verticalScrollBar();
            const bool atEnd = bar->value() == bar->maximum();
            QTextCursor cursor(target->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(text);
            if (atEnd) {
                bar->setValue(bar->maximum());
            }
        });
    };
}

LogCallback logCallbackFor(QPlainTextEdit* log) {
    return [append = appendToLog(log)](const std::string& line) { append(line + "\n"); };
}

} // namespace ambertrove
