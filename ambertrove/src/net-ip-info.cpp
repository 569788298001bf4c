/*
 * Builds the lookup page: an address entry with a warning sign, a button and a result box. The
 * entry is checked at each change, but a bad address is only marked and can still be looked up. On
 * a lookup the outer function reads the widgets and returns work that holds copies; its progress
 * texts reach the result box through runOnGui.
 */
#include "net-ip-info.hpp"

#include "gui-thread.hpp"
#include "net-ip-info-query.hpp"
#include "net-lookup-page.hpp"
#include "widgets.hpp"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

namespace ambertrove {
namespace {

// Shows the entry's validation state: a warning sign at its end and the error as its tool tip.
// The text itself is never refused.
void showValidation(QLineEdit* entry, QAction* sign, const std::optional<std::string>& error) {
    // Without an error the text is empty, which also removes the tool tips.
    const QString text = error ? QString::fromStdString(*error) : QString();
    entry->setToolTip(text);
    sign->setToolTip(text);
    sign->setVisible(error.has_value());
    entry->setProperty("validationError", text);
}

} // namespace

QWidget* ipInfoScreen(App& app, QMainWindow*) {
    Prefs* prefs = app.prefs;
    QLineEdit* entry = lineEntry("IP Address");
    auto* sign = entry->addAction(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                  QLineEdit::TrailingPosition);
    // Hidden until the first change, as an untouched entry is not checked. An entry that was
    // filled and then cleared does show the sign, since an empty text is no address.
    sign->setVisible(false);
    QObject::connect(entry, &QLineEdit::textChanged, entry, [entry, sign](const QString& text) {
        showValidation(entry, sign, ipAddressError(text.toStdString()));
    });
    auto* lookup = new QPushButton("Lookup");
    QPlainTextEdit* result = multiLineEntry();
    useFixedFont(result);
    passTabOn(result);

    connectLookup(
        entry, lookup,
        [entry, result, prefs]() -> LookupWork {
            const std::string address = entry->text().toStdString();
            result->clear();
            // Each service may take its whole time limit: show every section as it ends.
            auto progress = [shown = QPointer<QPlainTextEdit>(result)](const std::string& text) {
                runOnGui([shown, text] {
                    // The box may be gone by the time this runs; the QPointer is then null and the
                    // text is dropped.
                    if (shown) {
                        showResult(shown, text);
                    }
                });
            };
            // The services are read from the preferences here, when the work is made, so the work
            // itself touches neither the preferences nor the entry.
            return [address, services = ipInfoServicesFrom(prefs), progress] {
                return ipInfoReport(address, services, ipInfoSettings(), progress);
            };
        },
        [result](const std::string& text) { showResult(result, text); });

    return border(border(nullptr, nullptr, nullptr, lookup, entry), nullptr, nullptr, nullptr,
                  result);
}

} // namespace ambertrove
