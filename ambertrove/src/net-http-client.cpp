/*
 * Builds a page with a URL entry, a send button and a log, and hands connectLookup one step that
 * prepares a request and one that shows its text.
 */
#include "net-http-client.hpp"

#include "net-http-client-report.hpp"
#include "net-lookup-page.hpp"
#include "widgets.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace ambertrove {

QWidget* httpClientScreen(App&, QMainWindow*) {
    QLineEdit* entry = lineEntry("Enter URL");
    auto* send = new QPushButton("Send");
    QPlainTextEdit* log = multiLineEntry("Log will appear here");
    useFixedFont(log);
    passTabOn(log);
    setMinimumRows(log, 15);

    connectLookup(
        entry, send,
        [entry, log]() -> LookupWork {
            log->clear();
            const std::string typed = entry->text().toStdString();
            const std::string url = fixHttpEntry(typed);
            if (url != typed) {
                // Writing the completed URL back shows the user what is fetched. Unchanged text is
                // left alone, since setText would move the cursor and clear the undo history.
                entry->setText(QString::fromStdString(url));
            }
            // The work holds its own copy of the URL and touches no widget.
            return [url] { return httpClientReport(url); };
        },
        [log](const std::string& text) { showResult(log, text); });

    return border(border(nullptr, nullptr, nullptr, send, entry), nullptr, nullptr, nullptr, log);
}

} // namespace ambertrove
