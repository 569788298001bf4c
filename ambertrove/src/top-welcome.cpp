/*
 * Builds the welcome page, with the web address as a clickable link when it parses and as plain
 * text when it does not.
 */
#include "top-welcome.hpp"

#include "utils.hpp"
#include "version.hpp"
#include "widgets.hpp"

#include <QLabel>

namespace ambertrove {

QWidget* welcomeScreen(App&, QMainWindow*) {
    auto* link = new QLabel;
    link->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    if (const auto url = parseURL(kWebsite)) {
        const QString host = QString::fromStdString(std::string(url->host()));
        const QString target = QString::fromStdString(std::string(url->buffer()));
        link->setTextFormat(Qt::RichText);
        // Both values are escaped so that a quote or "&" cannot break the markup. Passing them in
        // one arg() call keeps a "%2" inside the address from being taken for a placeholder.
        link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                          .arg(target.toHtmlEscaped(), host.toHtmlEscaped()));
        link->setOpenExternalLinks(true);
        link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    } else {
        link->setTextFormat(Qt::PlainText);
        // A string_view promises no terminating zero, so its length is passed along.
        link->setText(QString::fromUtf8(kWebsite.data(), static_cast<qsizetype>(kWebsite.size())));
    }
    link->setObjectName("website");

    return centered(vbox({
        label("Ambertrove is a collection of useful developer tools and utilities."),
        hbox({link}),
        label("Version " + QString::fromStdString(BuildVersion())),
    }));
}

} // namespace ambertrove
