/*
 * Hashes the typed text with six digest algorithms and shows each result beside the byte count, in
 * read-only fields that grow as they wrap. Each change of the entry starts a pass: the handler
 * copies the text, the digests are computed from that copy, and a second callback writes them into
 * the fields. The row table, the computed strings and the fields share one index order, with the
 * size at 0 and table row i at i + 1, so they have to change together.
 */
#include "crypto-hash-text.hpp"

#include "file-drop.hpp"

#include "hashes.hpp"
#include "large-text.hpp"
#include "latest-pass.hpp"
#include "widgets.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>
#include <array>

namespace ambertrove {
namespace {

// A failed hash comes back as text for the field, so a caller can tell it from a digest only by
// the "Error: " prefix.
std::string digestOf(std::string_view algo, std::string_view text) {
    auto digest = hashBytes(algo, text);
    return digest ? *digest : "Error: " + digest.error();
}

// A result shown whole: a long digest wraps onto further lines where the page is narrow (a
// 128-digit SHA-512 is wider than most windows leave it), and is copied as one line.
class ResultField : public QPlainTextEdit {
public:
    ResultField() {
        setObjectName("hashResult");
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setTabChangesFocus(true);
        setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAnywhere);
        // A scroll bar would take width from the text and make it wrap anew. Without one, the
        // height set in fitLines has to show every line.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                this, [this] { fitLines(); });
        // Sets the height for the still empty document; later changes arrive through the signal
        // above.
        fitLines();
    }

    // Both hints report the height fixed by fitLines, so a layout does not ask for the taller
    // default of a text editor.
    QSize sizeHint() const override { return {QPlainTextEdit::sizeHint().width(), height()}; }
    QSize minimumSizeHint() const override {
        return {QPlainTextEdit::minimumSizeHint().width(), height()};
    }

private:
    // As tall as its lines; a plain-text document's height is its number of lines.
    void fitLines() {
        // Wrapped lines count too: 128 digits in a field 50 characters wide make 3 lines. The
        // lower bound keeps one line for an empty result.
        const int lines =
            std::max(1, static_cast<int>(document()->documentLayout()->documentSize().height()));
        const int margins = 2 * frameWidth() + static_cast<int>(2 * document()->documentMargin());
        setFixedHeight(lines * fontMetrics().lineSpacing() + margins);
    }
};

} // namespace

std::string hashMD5(std::string_view text) { return digestOf("MD5", text); }
std::string hashSHA1(std::string_view text) { return digestOf("SHA1", text); }
std::string hashSHA256(std::string_view text) { return digestOf("SHA256", text); }
std::string hashSHA512(std::string_view text) { return digestOf("SHA512", text); }
std::string hashSHA3_256(std::string_view text) { return digestOf("SHA3-256", text); }
std::string hashSHA3_512(std::string_view text) { return digestOf("SHA3-512", text); }

QWidget* hashScreen(App&, QMainWindow*) {
    struct Row {
        const char* label;
        std::string (*digest)(std::string_view);
    };
    // Static storage lets the lambdas below read the table without capturing it, on whichever
    // thread they run.
    static constexpr std::array<Row, 6> kRows{{
        {"MD5", hashMD5},
        {"SHA1", hashSHA1},
        {"SHA2-256", hashSHA256},
        {"SHA2-512", hashSHA512},
        {"SHA3-256", hashSHA3_256},
        {"SHA3-512", hashSHA3_512},
    }};

    QPlainTextEdit* input = multiLineEntry("Enter text to hash");
    passTabOn(input);
    input->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    input->setWordWrapMode(QTextOption::WordWrap);

    // One row per result: its label, then the result, which grows a line where it wraps.
    auto* rows = new QWidget;
    auto* grid = new QGridLayout(rows);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(1, 1);
    std::array<QPlainTextEdit*, 7> fields{};
    const auto addRow = [&](const char* text, std::size_t index) {
        auto* field = new ResultField;
        const int row = static_cast<int>(index);
        grid->addWidget(label(text), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(field, row, 1);
        fields[index] = field;
    };
    addRow("Size", 0);
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        addRow(kRows[i].label, i + 1);
    }

    // Six digests take about 10 ns a byte: a pasted file is hashed on the background pool.
    auto* pass = new LatestPass(input, 15);
    // The field pointers are copied here, so the addRow calls have to come first; otherwise the
    // lambda would hold null pointers.
    const auto update = [input, fields, pass] {
        const QString text = entryText(input);
        using Digests = std::array<std::string, kRows.size() + 1>;
        // Captures the text and no widget, because widgets may be touched only on the GUI thread.
        const auto compute = [text] {
            const std::string bytes = text.toStdString();
            Digests shown;
            // Counts UTF-8 bytes, not characters: "é" alone gives 2.
            shown[0] = std::to_string(bytes.size());
            for (std::size_t i = 0; i < kRows.size(); ++i) {
                shown[i + 1] = kRows[i].digest(bytes);
            }
            return shown;
        };
        pass->run(static_cast<std::size_t>(text.size()), compute, [fields](const Digests& shown) {
            for (std::size_t i = 0; i < shown.size(); ++i) {
                fields[i]->setPlainText(QString::fromStdString(shown[i]));
            }
        });
    };
    QObject::connect(input, &QPlainTextEdit::textChanged, input, update);
    readsTextOnChange(input);
    // Fills the fields for the initial text, before any change has been signalled.
    update();

    // Says why a dropped file was not loaded; hidden until then.
    QLabel* notice = label("");
    notice->setWordWrap(true);
    notice->hide();
    QWidget* page = border(nullptr, vbox({rows, notice}), nullptr, nullptr, input);
    loadTextOnDrop(page, input, [notice](const QString& reason) {
        notice->setText(reason);
        // An empty reason hides the notice again, so an old message does not linger.
        notice->setVisible(!reason.isEmpty());
    });
    return page;
}

} // namespace ambertrove
