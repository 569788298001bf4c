/*
 * Connects the subnet calculations to a page with one shared output box. Four functions turn entry
 * texts into a result or an "Error: " line without touching a widget, and ipScreen ties a button
 * to each. Parsing, arithmetic and most of the formatting are left to the subnet functions, whose
 * errors are passed on as text.
 */
#include "net-ip-subnet-page.hpp"

#include "large-text.hpp"
#include "net-ip-subnet.hpp"
#include "widgets.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>

#include <fmt/format.h>

#include <sstream>

namespace ambertrove {

// A blank entry gives an empty text rather than an error, so clearing the entry also clears the
// output.
std::string ipCalculateText(const std::string& input) {
    if (input.find_first_not_of(" \t") == std::string::npos) {
        return {};
    }
    auto info = subnetInfo(input);
    return info ? subnetReport(*info) : "Error: " + info.error();
}

std::string ipSplitText(const std::string& input, const std::string& how) {
    auto parsed = parseIpInput(input);
    if (!parsed) {
        return "Error: " + parsed.error();
    }
    // For a range, Network is the smallest network that holds it, which may be wider than the
    // range; splitting that would list addresses nobody entered.
    if (parsed->IsRange) {
        return "Error: a range is split as its CIDR blocks; enter one network to split it";
    }
    auto split = splitNetwork(parsed->Network, how);
    return split ? splitReport(parsed->Network, *split) : "Error: " + split.error();
}

std::string ipContainsText(const std::string& input, const std::string& address) {
    auto parsed = parseIpInput(input);
    if (!parsed) {
        return "Error: " + parsed.error();
    }
    auto probe = parseAddress(address);
    if (!probe) {
        return "Error: " + probe.error();
    }
    const std::string where = parsed->IsRange ? fmt::format("{} - {}", formatAddress(parsed->First),
                                                            formatAddress(parsed->Last))
                                              : formatNetwork(parsed->Network);
    const bool inside = probe->V6 == parsed->First.V6 && parsed->First.Value <= probe->Value &&
                        probe->Value <= parsed->Last.Value;
    return fmt::format("{} is {}in {}\n", formatAddress(*probe), inside ? "" : "not ", where);
}

std::string ipSummariseText(const std::string& lines) {
    std::vector<std::string> inputs;
    std::istringstream stream(lines);
    // Blank lines are passed on, since summarise skips them. One line that cannot be parsed turns
    // the whole result into an error.
    for (std::string line; std::getline(stream, line);) {
        inputs.push_back(line);
    }
    auto blocks = summarise(inputs);
    if (!blocks) {
        return "Error: " + blocks.error();
    }
    std::string out;
    for (const auto& block : *blocks) {
        out += formatNetwork(block) + "\n";
    }
    return out;
}

QWidget* ipScreen(App&, QMainWindow*) {
    QLineEdit* entry = lineEntry("Address, network or range: 192.168.1.10/24, "
                                 "10.1.2.3 255.255.0.0, 10.0.0.5 - 10.0.0.90, 2001:db8::/48");
    QLineEdit* splitEntry = lineEntry("Subnets: N or /LEN");
    QLineEdit* containsEntry = lineEntry("Address to test");
    QPlainTextEdit* summaryInput =
        multiLineEntry("Networks, addresses and ranges to summarise, one a line");
    QPlainTextEdit* output = multiLineEntry("Results will appear here");
    useFixedFont(output);
    useFixedFont(summaryInput);
    passTabOn(output);

    // Each result replaces the one before. As the main entry recalculates on every change, typing
    // there also overwrites a split, a test or a summary.
    const auto show = [output](const std::string& text) {
        setEntryText(output, QString::fromStdString(text));
    };
    auto* calculate =
        button("Calculate", [=] { show(ipCalculateText(entry->text().toStdString())); });
    auto* split = button("Split", [=] {
        show(ipSplitText(entry->text().toStdString(), splitEntry->text().toStdString()));
    });
    auto* contains = button("Contains?", [=] {
        show(ipContainsText(entry->text().toStdString(), containsEntry->text().toStdString()));
    });
    auto* summariseButton =
        button("Summarise", [=] { show(ipSummariseText(entryText(summaryInput).toStdString())); });
    // The details follow the entry as it is typed; they cost microseconds.
    QObject::connect(entry, &QLineEdit::textChanged, calculate, &QPushButton::click);
    QObject::connect(entry, &QLineEdit::returnPressed, calculate, &QPushButton::click);
    // Return in a side entry clicks its own button, so both ways run the same code on the current
    // texts.
    QObject::connect(splitEntry, &QLineEdit::returnPressed, split, &QPushButton::click);
    QObject::connect(containsEntry, &QLineEdit::returnPressed, contains, &QPushButton::click);

    QWidget* top =
        vbox({border(nullptr, nullptr, nullptr, calculate, entry),
              equalColumns({border(nullptr, nullptr, nullptr, split, splitEntry),
                            border(nullptr, nullptr, nullptr, contains, containsEntry)})});
    auto* panes = new QSplitter(Qt::Horizontal);
    panes->addWidget(border(nullptr, summariseButton, nullptr, nullptr, summaryInput));
    panes->addWidget(output);
    // The output pane takes two thirds of any extra width, and neither pane can be dragged shut.
    panes->setStretchFactor(0, 1);
    panes->setStretchFactor(1, 2);
    panes->setChildrenCollapsible(false);
    return border(top, nullptr, nullptr, nullptr, panes);
}

} // namespace ambertrove
