/*
 * Builds a page with one input editor above a scrolling grid that has a read-only output and a
 * Copy button for each entry of caseStyles(). A change of the input takes a snapshot of the text
 * and hands it to LatestPass, whose work converts it to every style and whose second callback
 * fills the outputs. Outputs and results are matched by position alone, so both loops must walk
 * caseStyles() in the same order.
 */
#include "text-case-page.hpp"

#include "file-drop.hpp"
#include "large-text.hpp"
#include "latest-pass.hpp"
#include "text-case.hpp"
#include "widgets.hpp"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>

#include <vector>

namespace ambertrove {

QWidget* caseScreen(App&, QMainWindow*) {
    auto* input = multiLineEntry("Enter text to convert, one item per line");
    useFixedFont(input);
    auto* message = label("");

    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    std::vector<QPlainTextEdit*> outputs;
    int row = 0;
    for (const CaseStyleInfo& info : caseStyles()) {
        auto* output = multiLineEntry();
        output->setReadOnly(true);
        output->setObjectName(QString::fromUtf8(info.Name));
        useFixedFont(output);
        passTabOn(output);
        setMinimumRows(output, 2);
        // The cap is twice the minimum height in force at this point, so the minimum has to be set
        // first.
        output->setMaximumHeight(output->minimumHeight() * 2);
        // The text is read when the button is clicked, so the copy holds whatever the output shows
        // then.
        auto* copy =
            button("Copy", [output] { QGuiApplication::clipboard()->setText(entryText(output)); });
        copy->setIcon(copyIcon());
        copy->setToolTip(QString("Copy %1").arg(QString::fromUtf8(info.Label)));
        layout->addWidget(label(QString::fromUtf8(info.Label)), row, 0, Qt::AlignTop);
        layout->addWidget(output, row, 1);
        layout->addWidget(copy, row, 2, Qt::AlignTop);
        outputs.push_back(output);
        ++row;
    }
    layout->setColumnStretch(1, 1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(grid);
    scroll->setWidgetResizable(true);

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(input);
    split->addWidget(scroll);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    split->setChildrenCollapsible(false);

    QWidget* page = border(nullptr, message, nullptr, nullptr, split);
    // All twelve styles of a pasted file are made on the background pool.
    auto* pass = new LatestPass(page, 400);
    // Captures by value, the outputs vector included, because the handler outlives this function's
    // locals.
    const auto update = [=] {
        const QString text = entryText(input);
        // Works on its own copy of the text and touches no widget, as it may run off the GUI
        // thread.
        const auto compute = [text] {
            const std::string utf8 = text.toStdString();
            std::vector<QString> results;
            for (const CaseStyleInfo& info : caseStyles()) {
                results.push_back(QString::fromStdString(convertCase(utf8, info.Style)));
            }
            return results;
        };
        pass->run(static_cast<std::size_t>(text.size()), compute,
                  [outputs](const std::vector<QString>& results) {
                      for (std::size_t k = 0; k < outputs.size(); ++k) {
                          setEntryText(outputs[k], results[k]);
                      }
                  });
    };
    QObject::connect(input, &QPlainTextEdit::textChanged, page, update);
    readsTextOnChange(input);
    // An empty reason is shown too, which clears an earlier message.
    loadTextOnDrop(page, input, [message](const QString& reason) { message->setText(reason); });
    return page;
}

} // namespace ambertrove
