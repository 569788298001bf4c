#include "net-server.hpp"

#include "gui-thread.hpp"

#include <QPlainTextEdit>
#include <QPointer>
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
            QTextCursor cursor(target->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(text);
        });
    };
}

LogCallback logCallbackFor(QPlainTextEdit* log) {
    return [append = appendToLog(log)](const std::string& line) { append(line + "\n"); };
}

} // namespace ambertrove
