/*
 * Builds a page with two tabs: a converter between text and hex, and a byte viewer with file
 * opening, go-to, search and copying. Converter input is snapshotted on the GUI thread, turned
 * into a Converted by convert, and shown by a second callback, which also passes changed bytes to
 * the viewer. The HexView is the state that both tabs share: converter results, opened files and
 * dropped files all replace its source. Go-to, search and the copy buttons act on whatever source
 * it holds at that moment, and report through the message label of the Dump tab.
 */
#include "text-hex-page.hpp"

#include "file-drop.hpp"
#include "gui-thread.hpp"
#include "large-text.hpp"
#include "latest-pass.hpp"
#include "text-hex-view.hpp"
#include "text-hex.hpp"
#include "widgets.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>

#include <fmt/format.h>

#include <memory>

namespace ambertrove {
namespace {

// Copying more than this as text would make the clipboard, not the page, the problem.
constexpr std::uint64_t kCopyLimit = 64ull << 20;

// In the order of the group box's items, whose index selects the entry; a change to one needs the
// same change to the other.
constexpr HexGrouping groupings[] = {HexGrouping::None, HexGrouping::Bytes, HexGrouping::Two,
                                     HexGrouping::Four, HexGrouping::Eight};

// Carries one conversion's result back to the widgets. bytesValid tells a failed conversion from
// one that gave no bytes: both leave bytes empty, but only the second may replace what the viewer
// shows.
struct Converted {
    QString output;
    QString message;
    QByteArray bytes; // what the dump view shows
    bool bytesValid = false;
};

// Uses only its arguments and no widget, so it can run outside the GUI thread. Grouping and case
// matter only towards hex.
Converted convert(const QString& input, bool toHex, HexGrouping grouping, bool upper) {
    Converted c;
    const std::string text = input.toStdString();
    if (toHex) {
        // The bytes are those of the text in UTF-8, so "é" counts as two bytes and gives c3 and
        // a9.
        c.output = QString::fromStdString(bytesToHex(text, grouping, upper));
        c.bytes = QByteArray::fromStdString(text);
        c.bytesValid = true;
        c.message =
            text.empty() ? QString() : QString::fromStdString(fmt::format("{} bytes", text.size()));
        return c;
    }
    const auto bytes = hexOrDumpToBytes(text);
    if (!bytes) {
        c.message = "Error: " + QString::fromStdString(bytes.error());
        return c;
    }
    // Decoding can lose bytes that are not UTF-8, so the exact ones travel separately in c.bytes
    // for the viewer.
    c.output = QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size()));
    c.bytes = QByteArray::fromStdString(*bytes);
    c.bytesValid = true;
    // A round trip finds the losses. The byte ff is decoded to U+FFFD, which encodes as ef bf bd
    // and so differs from the input, whereas a U+FFFD really present in the input comes back
    // equal.
    const bool utf8 = c.output.toUtf8() == c.bytes;
    c.message = bytes->empty()
                    ? QString()
                    : QString::fromStdString(fmt::format(
                          "{} bytes{}", bytes->size(),
                          utf8 ? "" : "; not all UTF-8 text: other bytes are shown as \uFFFD"));
    return c;
}

} // namespace

// The handlers below capture widget pointers by value, since these locals are gone once the page
// is returned. Connections use page as their context, so they end when it is destroyed.
QWidget* hexScreen(App& app, QMainWindow* window) {
    (void)app;
    // ---- converter ----
    auto* toHex = new QRadioButton("Text to Hex");
    auto* toText = new QRadioButton("Hex to Text");
    auto* group = new QComboBox;
    group->setPlaceholderText("(Select one)");
    group->addItems({"No spaces", "Bytes", "2 bytes", "4 bytes", "8 bytes"});
    // The same default as the fallback index in update.
    group->setCurrentIndex(1);
    auto* upper = new QCheckBox("Uppercase");
    QWidget* convertTop = hbox({toHex, toText, label("Group:"), group, upper});
    static_cast<QHBoxLayout*>(convertTop->layout())->addStretch(1);
    auto* mode = new QButtonGroup(convertTop);
    mode->addButton(toHex);
    mode->addButton(toText);
    // Checked before toggled is connected, so this does not start a conversion.
    toHex->setChecked(true);

    auto* input = multiLineEntry("Enter text, or hex bytes (a dump of xxd or hexdump -C too)");
    auto* output = multiLineEntry("Output will appear here");
    for (QPlainTextEdit* entry : {input, output}) {
        useFixedFont(entry);
    }
    passTabOn(output);
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(input);
    split->addWidget(output);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    auto* convertMessage = label("");
    convertMessage->setWordWrap(true);
    convertMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QWidget* convertPage = border(convertTop, convertMessage, nullptr, nullptr, split);

    // ---- dump ----
    auto* view = new HexView;
    auto* path = lineEntry("File to view");
    auto* open = new QPushButton("Open");
    auto* browse = browseButton(path, window, nullptr, nullptr);
    auto* offset = lineEntry("Offset (hex)");
    auto* goTo = new QPushButton("Go");
    auto* find = lineEntry("Bytes to find");
    auto* findAs = new QComboBox;
    findAs->setPlaceholderText("(Select one)");
    findAs->addItems({"Hex", "Text"});
    findAs->setCurrentIndex(0);
    auto* findNext = new QPushButton("Find Next");
    auto* copyHex = new QPushButton("Copy as Hex");
    auto* copyText = new QPushButton("Copy as Text");
    auto* copyC = new QPushButton("Copy as C Array");
    for (QPushButton* b : {copyHex, copyText, copyC}) {
        b->setIcon(copyIcon());
    }
    auto* dumpMessage = label("");
    dumpMessage->setWordWrap(true);
    dumpMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* selection = label("");
    QWidget* fileRow = hbox({label("File:"), path, browse, open});
    QWidget* findRow =
        hbox({label("Go to:"), offset, goTo, label("Find:"), find, findAs, findNext});
    QWidget* copyRow = hbox({selection, copyHex, copyText, copyC});
    // Index 1 puts the stretch after the selection label, which keeps the copy buttons at the
    // right.
    static_cast<QHBoxLayout*>(copyRow->layout())->insertStretch(1, 1);
    QWidget* dumpPage =
        border(vbox({fileRow, findRow}), vbox({copyRow, dumpMessage}), nullptr, nullptr, view);

    auto* tabs = new QTabWidget;
    tabs->addTab(convertPage, "Convert");
    tabs->addTab(dumpPage, "Dump");

    QWidget* page = border(nullptr, nullptr, nullptr, nullptr, tabs);

    // With nothing selected the label shows the size of the whole source instead.
    view->onSelectionChanged = [view, selection] {
        selection->setText(view->selectionLength() == 0
                               ? QString::fromStdString(fmt::format("{} bytes", view->size()))
                               : QString::fromStdString(fmt::format("Selected {} bytes at 0x{:x}",
                                                                    view->selectionLength(),
                                                                    view->selectionStart())));
    };
    // Called once by hand so that the label is filled before the view reports any change.
    view->onSelectionChanged();

    // The converter's bytes go to the dump view when they change; so does a file opened
    // later, until the converter's bytes change again (a new grouping or case does not).
    auto* pass = new LatestPass(page, 10);
    // Shared because update is copied into several connections, and all the copies must compare
    // against the same last bytes. It starts empty, so an empty first result does not replace the
    // view's source.
    auto lastBytes = std::make_shared<QByteArray>();
    const auto update = [=] {
        const QString text = entryText(input);
        const bool hex = toHex->isChecked();
        const int index = group->currentIndex();
        // The index is -1 while nothing is selected, which would read before the array; it counts
        // as "Bytes".
        const HexGrouping grouping = groupings[index < 0 ? 1 : index];
        const bool up = upper->isChecked();
        // The first callback gets plain values read here and no widgets; only the second one
        // touches the page.
        pass->run(
            static_cast<std::size_t>(text.size()),
            [text, hex, grouping, up] { return convert(text, hex, grouping, up); },
            [=](const Converted& c) {
                setEntryText(output, c.output);
                convertMessage->setText(c.message);
                // The comparison is with the converter's previous bytes, not with what the view
                // shows. A failed conversion changes neither, so the last good bytes stay in the
                // viewer.
                if (c.bytesValid && c.bytes != *lastBytes) {
                    *lastBytes = c.bytes;
                    view->setSource(memoryBytes(c.bytes));
                    dumpMessage->setText({});
                }
            });
    };
    QObject::connect(input, &QPlainTextEdit::textChanged, page, update);
    readsTextOnChange(input);
    // One button is enough: the two exclude each other, so toHex toggles once for each change of
    // mode. A change usually alters the bytes too: "41" is the bytes 34 31 as text but the single
    // byte 41 as hex.
    QObject::connect(toHex, &QRadioButton::toggled, page, update);
    QObject::connect(group, &QComboBox::currentIndexChanged, page, update);
    QObject::connect(upper, &QCheckBox::toggled, page, update);

    // If the file cannot be mapped, only the message changes and the view keeps its source.
    // lastBytes is not touched on success either, so the file stays in view until the converter
    // gives different bytes.
    const auto openPath = [=](const QString& file) {
        auto mapped = mapFile(file);
        if (!mapped) {
            dumpMessage->setText(QString::fromStdString(mapped.error()));
            return;
        }
        view->setSource(*mapped);
        dumpMessage->setText(QString::fromStdString(
            fmt::format("{}: {} bytes", file.toStdString(), (*mapped)->size())));
        tabs->setCurrentIndex(1);
    };
    const auto openTyped = [=] {
        const QString file = path->text().trimmed();
        if (file.isEmpty()) {
            dumpMessage->setText("Enter a file to view");
            return;
        }
        openPath(file);
    };
    QObject::connect(open, &QPushButton::clicked, page, openTyped);
    QObject::connect(path, &QLineEdit::returnPressed, page, openTyped);
    // Takes exactly one regular file; a folder or several files only bring up the hint. The tab is
    // switched in that case too, since the message label is on the Dump tab.
    acceptFileDrops(page, [=](const QStringList& paths) {
        if (paths.size() != 1 || !QFileInfo(paths.front()).isFile()) {
            dumpMessage->setText("Drop one file here to view its bytes");
            tabs->setCurrentIndex(1);
            return;
        }
        // Keeps the path field in step with the view, so that Open loads the same file again.
        path->setText(paths.front());
        openPath(paths.front());
    });

    const auto go = [=] {
        const auto at = parseHexOffset(offset->text().toStdString());
        if (!at) {
            dumpMessage->setText(QString::fromStdString(at.error()));
            return;
        }
        // The last valid offset is size - 1: a source of 16 bytes accepts 0x0 to 0xf, and an empty
        // one accepts none.
        if (*at >= view->size()) {
            dumpMessage->setText(QString::fromStdString(
                fmt::format("Offset 0x{:x} is past the end (0x{:x} bytes)", *at, view->size())));
            return;
        }
        dumpMessage->setText({});
        view->goTo(*at);
        view->setFocus();
    };
    QObject::connect(goTo, &QPushButton::clicked, page, go);
    QObject::connect(offset, &QLineEdit::returnPressed, page, go);

    // Finds the next match after the start of the selection, going round to the beginning if
    // needed. Any choice other than "Text", including none, reads the field as hex.
    const auto search = [=] {
        std::string needle;
        if (findAs->currentIndex() == 1) {
            needle = find->text().toStdString();
        } else {
            auto bytes = hexToBytes(find->text().toStdString());
            if (!bytes) {
                dumpMessage->setText("Error: " + QString::fromStdString(bytes.error()));
                return;
            }
            needle = std::move(*bytes);
        }
        if (needle.empty()) {
            dumpMessage->setText("Enter the bytes to find");
            return;
        }
        // Taken once, so that the whole search reads one source even if the view is given another
        // meanwhile.
        auto source = view->source();
        // Starts one byte after the selection's start, not after its end, so overlapping matches
        // are found: "aa" in "aaa" is found at 0 and then at 1.
        const std::uint64_t from = view->selectionLength() > 0 ? view->selectionStart() + 1 : 0;
        findNext->setEnabled(false);
        dumpMessage->setText("Searching...");
        // A search through a large file takes a while: it runs on the background pool.
        runInBackground(
            view,
            [source, needle, from] {
                std::int64_t at = findBytes(*source, needle, from);
                bool wrapped = false;
                // A search that began at 0 has already covered everything. Otherwise the second
                // pass can also return the match that is selected now: if the only one is at 5,
                // the search from 6 fails and the one from 0 finds 5 again.
                if (at < 0 && from > 0) {
                    at = findBytes(*source, needle, 0);
                    wrapped = at >= 0;
                }
                return std::make_pair(at, wrapped);
            },
            [=](std::pair<std::int64_t, bool> found) {
                findNext->setEnabled(true);
                // An offset found in the old source means nothing in a new one, so the result is
                // discarded and only the "Searching..." message is cleared.
                if (view->source() != source) {
                    dumpMessage->setText({});
                    return;
                }
                if (found.first < 0) {
                    dumpMessage->setText("Not found");
                    return;
                }
                view->goTo(static_cast<std::uint64_t>(found.first));
                // The selection is also what moves the search along: after a match at 0x20 the
                // next one starts from 0x21.
                view->select(static_cast<std::uint64_t>(found.first), needle.size());
                dumpMessage->setText(QString::fromStdString(
                    fmt::format("Found at 0x{:x}{}", found.first,
                                found.second ? " (from the start again)" : "")));
            });
    };
    QObject::connect(findNext, &QPushButton::clicked, page, search);
    QObject::connect(find, &QLineEdit::returnPressed, page, search);

    // Makes a click handler that copies the selection through format, which is kept by value
    // inside the handler.
    const auto copyAs = [=](std::function<std::string(const std::string&)> format) {
        return [=] {
            if (view->selectionLength() == 0) {
                dumpMessage->setText("Select bytes in the dump first");
                return;
            }
            // Tested before selectedBytes is called, so an oversized selection is never turned
            // into text. The limit counts source bytes and is inclusive; as hex, 64 MiB of them
            // need at least 128 MiB of digits.
            if (view->selectionLength() > kCopyLimit) {
                dumpMessage->setText(QString::fromStdString(
                    fmt::format("Select at most {} MiB to copy", kCopyLimit >> 20)));
                return;
            }
            QGuiApplication::clipboard()->setText(
                QString::fromStdString(format(view->selectedBytes())));
            dumpMessage->setText(
                QString::fromStdString(fmt::format("Copied {} bytes", view->selectionLength())));
        };
    };
    // Copies separate lower-case bytes whatever grouping and case the Convert tab is set to.
    QObject::connect(copyHex, &QPushButton::clicked, page, copyAs([](const std::string& b) {
                         return bytesToHex(b, HexGrouping::Bytes, false);
                     }));
    // The bytes pass through unchanged and are then decoded as UTF-8 by the handler, so any that
    // are not valid UTF-8 reach the clipboard as U+FFFD.
    QObject::connect(copyText, &QPushButton::clicked, page,
                     copyAs([](const std::string& b) { return b; }));
    QObject::connect(copyC, &QPushButton::clicked, page,
                     copyAs([](const std::string& b) { return bytesAsCArray(b); }));
    return page;
}

} // namespace ambertrove
