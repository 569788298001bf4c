/*
 * Helpers from which the pages are put together: layouts, labels, buttons and text entries, plus
 * the handling of keyboard focus around them. The builders return widgets without a parent, and a
 * layout takes them over once they are placed in it. startWork, workFocusMoved and finishWork form
 * one sequence that disables a run of buttons and later gives the focus back, with its state kept
 * on the first button. ServerToggle is a button that switches a server on and off and locks its
 * inputs meanwhile.
 */
#include "widgets.hpp"

#include "large-text.hpp"
#include "prefs.hpp"
#include "utils.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>

#include <utility>

namespace ambertrove {
namespace {

QWidget* box(QBoxLayout* layout, std::initializer_list<QWidget*> items) {
    auto* holder = new QWidget;
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* item : items) {
        layout->addWidget(item);
    }
    // Setting the layout hands it and the items already added to the holder, which then deletes
    // them with itself.
    holder->setLayout(layout);
    return holder;
}

} // namespace

QWidget* border(QWidget* top, QWidget* bottom, QWidget* left, QWidget* right, QWidget* center) {
    auto* holder = new QWidget;
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    // top and bottom span only the columns in use: a spanned empty column would still get the
    // layout's spacing, and the centre would sit indented under the top.
    const int first = left != nullptr ? 0 : 1;
    // With neither side the span is 1 from column 1; with only a left widget it is 2 from column
    // 0; with both it is 3 from column 0.
    const int span = (right != nullptr ? 2 : 1) - first + 1;
    if (top != nullptr) {
        grid->addWidget(top, 0, first, 1, span);
    }
    if (left != nullptr) {
        grid->addWidget(left, 1, 0);
    }
    if (center != nullptr) {
        grid->addWidget(center, 1, 1);
    }
    if (right != nullptr) {
        grid->addWidget(right, 1, 2);
    }
    if (bottom != nullptr) {
        grid->addWidget(bottom, 2, first, 1, span);
    }
    // The centre cell takes all spare space, while the edges keep the size they ask for.
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);
    return holder;
}

QWidget* vbox(std::initializer_list<QWidget*> items) { return box(new QVBoxLayout, items); }
QWidget* hbox(std::initializer_list<QWidget*> items) { return box(new QHBoxLayout, items); }

QWidget* equalColumns(std::initializer_list<QWidget*> items) {
    // As many columns as items gives a single row. An empty list gives 0 columns, which is
    // harmless because equalGrid divides only inside its loop over the items.
    return equalGrid(static_cast<int>(items.size()), items);
}

QWidget* equalGrid(int columns, std::initializer_list<QWidget*> items) {
    auto* holder = new QWidget;
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    int index = 0;
    for (QWidget* item : items) {
        if (item != nullptr) {
            grid->addWidget(item, index / columns, index % columns);
        }
        // The index also advances for a null item, which leaves its cell empty. With 2 columns,
        // index 2 lands in row 1, column 0.
        ++index;
    }
    for (int column = 0; column < columns; ++column) {
        grid->setColumnStretch(column, 1);
    }
    return holder;
}

QWidget* centered(QWidget* content) {
    auto* holder = new QWidget;
    auto* grid = new QGridLayout(holder);
    grid->addWidget(content, 1, 1);
    // The empty outer rows and columns share the spare space evenly, which holds the content in
    // the middle at its own size.
    grid->setRowStretch(0, 1);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    return holder;
}

QLabel* label(const QString& text) {
    auto* l = new QLabel(text);
    // Plain text makes a label show markup characters as they are instead of interpreting them.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    return l;
}

QLabel* boldLabel(const QString& text) {
    QLabel* l = label(text);
    QFont font = l->font();
    font.setBold(true);
    l->setFont(font);
    return l;
}

QFrame* separator() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton* button(const QString& text, std::function<void()> onClick) {
    auto* b = new QPushButton(text);
    // The lambda drops the checked flag that clicked carries. With the button as context, the
    // connection ends with the button.
    QObject::connect(b, &QPushButton::clicked, b, [fn = std::move(onClick)] { fn(); });
    return b;
}

QPushButton* browseButton(QLineEdit* entry, QWidget* window, Prefs* prefs, const char* prefKey,
                          bool folder) {
    // The pointers are captured as they are, prefKey included, so the entry, the window, the prefs
    // and the key's characters must last as long as the button can be clicked.
    return button("Browse", [entry, window, prefs, prefKey, folder] {
        const QString chosen = folder ? QFileDialog::getExistingDirectory(window)
                                      : QFileDialog::getOpenFileName(window);
        if (chosen.isEmpty()) {
            return; // cancelled
        }
        const std::string path = pathFromLocation(chosen.toStdString());
        entry->setText(QString::fromStdString(path));
        if (prefs != nullptr) {
            prefs->setString(prefKey, path);
        }
    });
}

QLineEdit* lineEntry(const QString& placeholder) {
    auto* e = new QLineEdit;
    e->setPlaceholderText(placeholder);
    return e;
}

QPlainTextEdit* multiLineEntry(const QString& placeholder) {
    auto* e = new TextEntry;
    e->setPlaceholderText(placeholder);
    return e;
}

void setMinimumRows(QPlainTextEdit* entry, int rows) {
    // Rows of text plus the frame and document margin on both sides: 5 rows at 14 pixels with a
    // frame of 1 and a margin of 4 give 70 + 2 + 8 = 80. The current font is measured, so set the
    // font first.
    entry->setMinimumHeight(entry->fontMetrics().lineSpacing() * rows + 2 * entry->frameWidth() +
                            static_cast<int>(2 * entry->document()->documentMargin()));
}

void useFixedFont(QPlainTextEdit* entry) {
    entry->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Tab stops are eight spaces wide, measured after the font change above because the width
    // depends on it.
    entry->setTabStopDistance(8 * entry->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
}

void passTabOn(QPlainTextEdit* entry) { entry->setTabChangesFocus(true); }

namespace {

// Ctrl+Tab (and Ctrl+Shift+Tab) move the focus on from an entry that keeps Tab as data.
class CtrlTabLeaves : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning false passes the event on to the entry; returning true consumes it, so no tab
    // character is inserted.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (!tab || (key->modifiers() & Qt::ControlModifier) == 0) {
            return false;
        }
        // Shift+Tab may arrive as Backtab or as Tab with the Shift modifier, so both count as
        // going back.
        const bool back =
            key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier) != 0;
        auto* from = static_cast<QWidget*>(watched);
        QWidget* w = from;
        // The focus chain is a ring, so the walk ends back at the start if no other widget fits.
        // It skips widgets in other windows, hidden or disabled ones, those that refuse Tab focus
        // and those that pass the focus to a proxy.
        do {
            w = back ? w->previousInFocusChain() : w->nextInFocusChain();
            if (w != from && w->window() == from->window() && w->isVisible() && w->isEnabled() &&
                (w->focusPolicy() & Qt::TabFocus) != 0 && w->focusProxy() == nullptr) {
                w->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
                return true;
            }
        } while (w != from);
        return true;
    }
};

} // namespace

void keepTabAsData(QPlainTextEdit* entry) {
    entry->setTabChangesFocus(false);
    entry->setToolTip("Ctrl+Tab: next field");
    // The entry is the filter's parent, so the two are deleted together.
    entry->installEventFilter(new CtrlTabLeaves(entry));
}

namespace {

// Kept on the first button of a run: which button had the focus and where the disabling sent it.
class FocusReturn : public QObject {
public:
    using QObject::QObject;
    // QPointers, because the button or the other widget may be deleted while the work runs.
    QPointer<QPushButton> Had;
    QPointer<QWidget> MovedTo;
};

FocusReturn* focusReturnOf(QPushButton* first) {
    auto* found = first->findChild<FocusReturn*>(QString(), Qt::FindDirectChildrenOnly);
    return found != nullptr ? found : new FocusReturn(first);
}

} // namespace

void startWork(std::initializer_list<QPushButton*> buttons) {
    if (buttons.size() == 0) {
        return;
    }
    // The state belongs to the first button, so finishWork must get the same first button, and
    // workFocusMoved must be given that one too.
    FocusReturn* state = focusReturnOf(*buttons.begin());
    state->Had = nullptr;
    // The focus has to be looked up before the loop below, since disabling a focused button moves
    // the focus away.
    for (QPushButton* b : buttons) {
        if (b->hasFocus()) {
            state->Had = b;
        }
    }
    for (QPushButton* b : buttons) {
        b->setEnabled(false);
    }
    state->MovedTo = state->Had ? QApplication::focusWidget() : nullptr;
}

// For code that moves the focus itself during the work: it records the new place, so finishWork
// does not take the move for the user's own choice.
void workFocusMoved(QPushButton* first) {
    FocusReturn* state = focusReturnOf(first);
    if (state->Had) {
        state->MovedTo = QApplication::focusWidget();
    }
}

void finishWork(std::initializer_list<QPushButton*> buttons) {
    if (buttons.size() == 0) {
        return;
    }
    for (QPushButton* b : buttons) {
        b->setEnabled(true);
    }
    FocusReturn* state = focusReturnOf(*buttons.begin());
    QWidget* now = QApplication::focusWidget();
    // The focus goes back only if it is nowhere or still where the disabling left it, and in the
    // button's own window. If the user has moved on to another field, it stays there.
    if (state->Had && (now == nullptr || now == state->MovedTo) &&
        state->Had->window() == (now != nullptr ? now->window() : state->Had->window())) {
        state->Had->setFocus(Qt::OtherFocusReason);
    }
    state->Had = nullptr;
    state->MovedTo = nullptr;
}

// The start function returns the function that stops the server, or an empty one if nothing was
// started.
ServerToggle::ServerToggle(const QString& stoppedCaption, std::initializer_list<QWidget*> inputs,
                           StartFunction start)
    : QPushButton(stoppedCaption), m_stoppedCaption(stoppedCaption), m_inputs(inputs),
      m_start(std::move(start)) {
    connect(this, &QPushButton::clicked, this, &ServerToggle::startOrStop);
    // Enter in an entry starts the server as a click would (the entries are disabled while it
    // runs, so Enter never stops it).
    for (QWidget* input : m_inputs) {
        if (auto* entry = qobject_cast<QLineEdit*>(input)) {
            connect(entry, &QLineEdit::returnPressed, this, [this] {
                if (!running() && isEnabled()) {
                    click();
                }
            });
        }
    }
}

void ServerToggle::startOrStop() {
    if (m_stop) {
        // The member is emptied before the stop function is called, so if stopping leads to
        // serverEnded, that call finds nothing to do and the server is not stopped twice.
        std::exchange(m_stop, nullptr)();
        showRunning(false);
        return;
    }
    m_stop = m_start();
    // After an empty result the caption and the inputs stay as they were, so the user can correct
    // them and try again.
    if (m_stop) {
        showRunning(true);
    }
}

// For a server that ends without a click. The stop function still runs, and a call when nothing is
// running has no effect.
void ServerToggle::serverEnded() {
    if (m_stop) {
        std::exchange(m_stop, nullptr)();
        showRunning(false);
    }
}

void ServerToggle::showRunning(bool running) {
    setText(running ? QStringLiteral("Stop") : m_stoppedCaption);
    for (QWidget* input : m_inputs) {
        input->setEnabled(!running);
    }
}

QIcon copyIcon() {
    QIcon icon = QIcon::fromTheme("edit-copy");
    // A theme without this icon gives a null one, so the style's file icon takes its place.
    return icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_FileIcon) : icon;
}

} // namespace ambertrove
