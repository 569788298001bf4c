/*
 * Builds the WHOIS page and tidies what is typed into it. connectLookup gets a lookup in two
 * parts: the first function reads the widgets and returns the work, which holds only copies and
 * touches no widget, and the second shows the text that the work produced.
 */
#include "net-whois.hpp"

#include "net-lookup-page.hpp"
#include "net-whois-query.hpp"
#include "widgets.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace ambertrove {

std::string tidyWhoisEntry(std::string text) {
    if (text.size() > 7 && text.starts_with("http://")) {
        text.erase(0, 7);
    }
    if (text.size() > 8 && text.starts_with("https://")) {
        text.erase(0, 8);
    }
    if (text.ends_with('/')) {
        text.pop_back();
    }
    return text;
}

QWidget* whoisScreen(App& app, QMainWindow*) {
    Prefs* prefs = app.prefs;
    QLineEdit* entry = lineEntry("Enter domain name to lookup");
    auto* lookup = new QPushButton("Lookup");
    QPlainTextEdit* result = multiLineEntry("Results will appear here");
    useFixedFont(result);
    passTabOn(result);
    setMinimumRows(result, 15);

    connectLookup(
        entry, lookup,
        [entry, result, prefs]() -> LookupWork {
            result->clear();
            const std::string typed = entry->text().toStdString();
            const std::string query = tidyWhoisEntry(typed);
            if (query != typed) {
                entry->setText(QString::fromStdString(query));
            }
            // The settings are read as this function is made, so the work uses the servers set
            // when the lookup began.
            return [query, settings = whoisSettingsFrom(prefs)] {
                auto answer = whoisQuery(query, settings);
                return answer ? *answer : "Error: " + answer.error();
            };
        },
        [result](const std::string& text) { showResult(result, text); });

    return border(border(nullptr, nullptr, nullptr, lookup, entry), nullptr, nullptr, nullptr,
                  result);
}

} // namespace ambertrove
