/*
 * Turns what is typed into the DNS client page into queries and shows the decoded replies as text.
 * The Send handler tidies the domain, copies the inputs out of the widgets and hands them to
 * dnsLookupText in the background, which works on plain values and touches no widget itself. That
 * function builds one query per record type, has dnsExchangeAll send them and formats what comes
 * back. The disabled Send button marks a running lookup and holds off a second one until the
 * result is shown.
 */
#include "net-dns-client.hpp"

#include "gui-thread.hpp"
#include "net-dns-message.hpp"
#include "widgets.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

namespace ambertrove {

namespace {

constexpr std::string_view allTypes = "(ALL)";

// The closing lines of a lookup, as a command-line resolver shows them.
std::string timeAndServer(std::chrono::steady_clock::duration took, std::string_view server,
                          DnsTransport transport) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    return fmt::format(";; Query time: {} msec\n;; SERVER: {} ({})\n", ms, server,
                       dnsTransportName(transport));
}

// Widgets in columns of equal width, none narrower than the widest can be. Their smallest
// size, not their preferred one: in a narrow window (or at a large scale) the domain entry
// beside them keeps its room.
QWidget* sameWidthColumns(std::initializer_list<QWidget*> items) {
    int width = 0;
    for (QWidget* w : items) {
        width = std::max(width, w->minimumSizeHint().width());
    }
    for (QWidget* w : items) {
        w->setMinimumWidth(width);
    }
    return equalColumns(items);
}

// A reply with the TC flag holds only part of the answer, often none of it: say so, rather than
// let an empty answer section pass for "no such records".
std::string truncationNote(std::span<const std::uint8_t> reply, DnsTransport transport) {
    constexpr std::uint16_t tcFlag = 0x0200;
    const auto header = dnsHeader(reply);
    if (!header || (header->Flags & tcFlag) == 0) {
        return {};
    }
    if (transport == DnsTransport::Udp) {
        return "\n;; Truncated: the answer did not fit in 512 bytes over UDP; "
               "choose TCP to get all of it\n";
    }
    return "\n;; Truncated: the server sent only part of the answer\n";
}

} // namespace

QString tidyDomain(QString text) {
    if (text.size() > 7 && text.startsWith("http://")) {
        text.remove(0, 7);
    }
    if (text.size() > 8 && text.startsWith("https://")) {
        text.remove(0, 8);
    }
    if (text.endsWith('/')) {
        text.chop(1);
    }
    return text;
}

// Returns the name with a closing dot; an empty domain becomes ".", the root. An all-ASCII name
// skips toAce and keeps its spelling, escapes included; a name toAce cannot convert stays as
// UTF-8.
std::string dnsQueryName(const QString& domain) {
    std::string name = domain.toStdString();
    const bool ascii = std::ranges::all_of(domain, [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const QByteArray ace = QUrl::toAce(domain);
        if (!ace.isEmpty()) {
            name = ace.toStdString();
        }
    }
    // A final "." counts unless an odd number of backslashes escapes it.
    std::size_t slashes = 0;
    // After one backslash the dot belongs to the label, so another dot is added; two backslashes
    // escape each other, so the dot already ends the name.
    if (name.ends_with('.')) {
        for (auto i = name.size() - 1; i > 0 && name[i - 1] == '\\'; --i) {
            ++slashes;
        }
    }
    if (!name.ends_with('.') || slashes % 2 == 1) {
        name += '.';
    }
    return name;
}

// Failures come back as text too, so the result can go straight into the log. progress may be
// empty and failed may be null.
std::string dnsLookupText(std::string_view server, DnsTransport transport, const std::string& name,
                          std::string_view type,
                          const std::function<void(std::size_t, std::size_t)>& progress,
                          bool* failed) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint16_t> codes;
    if (type == allTypes) {
        for (const auto& entry : dnsTypeTable()) {
            codes.push_back(entry.Code);
        }
    } else {
        codes.push_back(dnsTypeCode(type).value_or(0));
    }
    std::vector<std::vector<std::uint8_t>> queries;
    std::vector<DnsReply> replies;
    for (const auto code : codes) {
        auto query = dnsQuery(dnsRandomId(), name, code);
        if (!query) { // the name is the same for every type: each would fail alike
            // Filling replies also makes the empty() test below skip the network. It takes one
            // entry per code because the sections further down index replies and codes together.
            replies.assign(codes.size(), std::unexpected(query.error()));
            break;
        }
        queries.push_back(std::move(*query));
    }
    if (replies.empty()) {
        replies =
            dnsExchangeAll(server, transport, queries, 8, dnsExchangeLimit, [&](std::size_t done) {
                if (progress) {
                    progress(done, queries.size());
                }
            });
    }
    // Covers the whole batch: for "(ALL)" it runs until the last exchange has ended, not for one
    // query.
    const auto took = std::chrono::steady_clock::now() - start;
    if (failed != nullptr) {
        *failed = std::ranges::none_of(replies, [](const DnsReply& r) {
            return r.has_value() && dnsMessageText(*r).has_value();
        });
    }

    // A single type returns its error bare, without the closing lines, while "(ALL)" puts an error
    // under its type's heading and goes on.
    if (type != allTypes) {
        const auto& reply = replies.front();
        if (!reply) {
            return reply.error();
        }
        const auto text = dnsMessageText(*reply);
        if (!text) {
            return text.error();
        }
        return *text + truncationNote(*reply, transport) + "\n" +
               timeAndServer(took, server, transport);
    }
    std::string out;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::string head = fmt::format("----- Type: {} -----\n", dnsTypeName(codes[i]));
        const auto& reply = replies[i];
        if (!reply) {
            out += head + reply.error() + "\n\n";
            continue;
        }
        // A reply that decodes but holds no answer records gets no section, which keeps "(ALL)" to
        // the types that have something to show. A truncated one is shown even so, because its
        // answers may have been cut off.
        const auto text = dnsMessageText(*reply);
        if (!text) {
            out += head + text.error() + "\n\n";
        } else if (const std::string note = truncationNote(*reply, transport);
                   dnsHeader(*reply)->AnCount > 0 || !note.empty()) {
            out += head + *text + note + "\n";
        }
    }
    // Error sections already end in a blank line; a decoded one may end in a single newline and
    // gets the second here, to set off the closing lines.
    if (!out.empty() && !out.ends_with("\n\n")) {
        out += "\n";
    }
    return out + timeAndServer(took, server, transport);
}

QWidget* dnscScreen(App&, QMainWindow*) {
    auto* domain = lineEntry("Enter domain");
    auto* server = lineEntry("Enter server");
    server->setText("8.8.8.8:53");
    auto* protocolSelect = new QComboBox;
    protocolSelect->setPlaceholderText("(Select one)");
    protocolSelect->addItems({"UDP", "TCP", "TCP-TLS"});
    protocolSelect->setCurrentText("TCP");
    auto* typeSelect = new QComboBox;
    typeSelect->setPlaceholderText("(Select one)");
    typeSelect->addItems({"A", "AAAA", "CNAME", "MX", "NS", "PTR", "TXT", "SOA", "ANY", "(ALL)"});
    typeSelect->setCurrentText("(ALL)");
    // Room for a name such as _sip._tcp.example.com whatever the scale: the four columns beside
    // the entry would otherwise leave it the narrowest field. A line entry's size hint is
    // room for 17 "x".
    const int widthOfX = domain->fontMetrics().horizontalAdvance(QLatin1Char('x'));
    domain->setMinimumWidth(domain->sizeHint().width() + (30 - 17) * widthOfX);
    auto* log = multiLineEntry("Log will appear here");
    useFixedFont(log);
    passTabOn(log);
    log->setLineWrapMode(QPlainTextEdit::NoWrap); // record lines keep their fields in columns
    setMinimumRows(log, 15);

    auto* send = new QPushButton("Send");
    QObject::connect(send, &QPushButton::clicked, send, [=] {
        if (!send->isEnabled()) {
            return; // Enter in the domain entry while a lookup runs
        }
        send->setEnabled(false);
        log->clear();
        const QString tidied = tidyDomain(domain->text());
        // Skipped when nothing changed, as setText would move the cursor and clear the undo
        // history.
        if (tidied != domain->text()) {
            domain->setText(tidied);
        }
        // Widgets may be used on the GUI thread only, so their values are copied here, before the
        // background work starts.
        const std::string name = dnsQueryName(tidied);
        const std::string type = typeSelect->currentText().toStdString();
        const std::string address = server->text().toStdString();
        const DnsTransport transport = dnsTransport(protocolSelect->currentText().toStdString());
        // A progress update may run after the page is gone or the lookup has ended. In the first
        // case the QPointer is null; in the second the button is enabled again and keeps its
        // "Send" label. With ten queries the label reads "3/10" after the third; a single query
        // shows no count.
        QPointer<QPushButton> button(send);
        auto progress = [button](std::size_t done, std::size_t total) {
            if (total > 1) {
                runOnGui([button, done, total] {
                    if (button && !button->isEnabled()) {
                        button->setText(QString("%1/%2").arg(done).arg(total));
                    }
                });
            }
        };
        runInBackground(
            send, [=] { return dnsLookupText(address, transport, name, type, progress); },
            [=](std::string text) {
                log->setPlainText(QString::fromStdString(text));
                send->setText("Send");
                send->setEnabled(true);
            });
    });
    QObject::connect(domain, &QLineEdit::returnPressed, send, &QPushButton::click);
    QObject::connect(server, &QLineEdit::returnPressed, send, &QPushButton::click);

    auto* top = border(nullptr, nullptr, nullptr,
                       sameWidthColumns({server, protocolSelect, typeSelect, send}), domain);
    return border(top, nullptr, nullptr, nullptr, log);
}

} // namespace ambertrove
