/*
 * Catches key presses for the whole application and acts on those sent to widgets of one window. A
 * key it handles stops here: it either moves the focus to the filter box or is traded for a plain
 * Tab at the parent of a text box. Other events go on to their receiver. The filter is a child of
 * the window and is deleted with it.
 */
#include "main-keys.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace ambertrove {
namespace {

// The text box that owns widget (its viewport gets the keys), if it is one.
QAbstractScrollArea* textBoxOf(QWidget* widget) {
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (qobject_cast<QPlainTextEdit*>(w) != nullptr || qobject_cast<QTextEdit*>(w) != nullptr) {
            return static_cast<QAbstractScrollArea*>(w);
        }
        // The window itself is still tested, but the climb does not go on to the parent of a
        // dialog.
        if (w->isWindow()) {
            break;
        }
    }
    return nullptr;
}

class ShellKeys : public QObject {
public:
    ShellKeys(QWidget* window, QLineEdit* filterBox)
        : QObject(window), m_window(window), m_filterBox(filterBox) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        if (m_window.isNull() || widget->window() != m_window) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers are compared exactly below, so Ctrl+Alt+K is left alone; the keypad flag
        // must not spoil a match.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::ControlModifier && (key->key() == Qt::Key_K || key->key() == Qt::Key_F)) {
            if (!m_filterBox.isNull()) {
                m_filterBox->setFocus(Qt::ShortcutFocusReason);
                m_filterBox->selectAll();
            }
            return true;
        }
        const bool ctrlTab = mods == Qt::ControlModifier && key->key() == Qt::Key_Tab;
        // With Shift held the key may arrive as Key_Backtab or as Key_Tab, so both count.
        const bool ctrlBacktab = (mods == (Qt::ControlModifier | Qt::ShiftModifier)) &&
                                 (key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Tab);
        if (ctrlTab || ctrlBacktab) {
            QAbstractScrollArea* box = textBoxOf(widget);
            if (box == nullptr || box->parentWidget() == nullptr) {
                return false;
            }
            // A plain Tab sent to the box's parent moves the focus on from the focused box.
            QKeyEvent tab(QEvent::KeyPress, ctrlTab ? Qt::Key_Tab : Qt::Key_Backtab,
                          ctrlTab ? Qt::NoModifier : Qt::ShiftModifier);
            // This event passes through the filter too, but without Ctrl it cannot match again.
            QCoreApplication::sendEvent(box->parentWidget(), &tab);
            return true;
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QPointer<QLineEdit> m_filterBox;
};

} // namespace

void installShellKeys(QWidget* window, QLineEdit* filterBox) {
    qApp->installEventFilter(new ShellKeys(window, filterBox));
}

} // namespace ambertrove
