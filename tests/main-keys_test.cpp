/*
 * Checks with synthetic key presses that the keyboard alone gets a user through the whole window.
 * One test opens tool after tool, tabs from the filter box round the window and back, and compares
 * the widgets visited with those the page offers and with their places on it. The other follows a
 * single editor, where Tab is text and Ctrl+Tab moves on. Both rest on takesTab(), which decides
 * the key that leaves a widget; a wrong answer there makes the walk type into a box instead of
 * leaving it.
 */
#include "main-keys.hpp"

#include "main-modules.hpp"
#include "support/shell-window.hpp"
#include "support/test-support.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <set>

using namespace ambertrove;
using namespace testing_support;

namespace {

// A text box that keeps Tab as a character; the keyboard leaves it with Ctrl+Tab.
bool takesTab(QWidget* w) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        // A read-only box cannot take the character, so it counts as one that plain Tab leaves.
        return !plain->isReadOnly() && !plain->tabChangesFocus();
    }
    // QTextEdit and QPlainTextEdit are siblings in Qt, neither derived from the other, so one cast
    // cannot cover both.
    if (auto* rich = qobject_cast<QTextEdit*>(w)) {
        return !rich->isReadOnly() && !rich->tabChangesFocus();
    }
    return false;
}

// What a keyboard user can reach and act on: shown, enabled, takes focus by Tab.
bool reachable(QWidget* page, QWidget* w) {
    // A widget with a focus proxy hands its focus on and does not become the focus widget itself,
    // so the walk must not be expected to record it.
    return w->isVisibleTo(page) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
           w->focusProxy() == nullptr &&
           qobject_cast<QAbstractScrollArea*>(w->parentWidget()) ==
               nullptr; // a scroll area's own viewport
}

// Tab from the filter box round the whole window back to it: the page's widgets in the order
// the keyboard visits them.
std::vector<QWidget*> walk(ShellWindow& shell, QWidget* page, bool& cameBack) {
    std::vector<QWidget*> visited;
    shell.filter()->setFocus();
    waitUntil([&] { return shell.filter()->hasFocus(); });
    cameBack = false;
    // The cap ends the walk when focus is trapped; cameBack then stays false and the caller
    // reports it.
    for (int presses = 0; presses < 200; ++presses) {
        QWidget* from = QApplication::focusWidget();
        QTest::keyClick(from, Qt::Key_Tab, takesTab(from) ? Qt::ControlModifier : Qt::NoModifier);
        QWidget* now = QApplication::focusWidget();
        if (now == shell.filter()) {
            cameBack = true;
            break;
        }
        // Stops outside the page belong to the round trip but are not recorded.
        if (now != nullptr && page->isAncestorOf(now)) {
            visited.push_back(now);
        }
    }
    return visited;
}

TEST(KeyboardWalk, TabReachesEveryControlOfEveryPageInLayoutOrderAndComesBack) {
    ShellWindow shell;
    std::vector<std::pair<std::string, std::string>> tools; // id, title
    for (const std::string& top : modules().visibleChildren("")) {
        const auto children = modules().visibleChildren(top);
        // A top-level entry without visible children is a tool itself. For one with children, the
        // children are walked and the category's own page is not.
        if (children.empty()) {
            tools.emplace_back(top, modules().module(top)->Title);
        }
        for (const std::string& id : children) {
            tools.emplace_back(id, modules().module(id)->Title);
        }
    }
    // Keeps the loop below from passing on an empty or shortened list.
    ASSERT_GT(tools.size(), 25U);
    for (const auto& [id, title] : tools) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(shell.click(QString::fromStdString(title)));
        QWidget* page = shell.page();
        ASSERT_NE(page, nullptr);
        bool cameBack = false;
        const std::vector<QWidget*> visited = walk(shell, page, cameBack);
        EXPECT_TRUE(cameBack) << "focus is caught in "
                              << (QApplication::focusWidget()
                                      ? QApplication::focusWidget()->metaObject()->className()
                                      : "nothing");
        const std::set<QWidget*> seen(visited.begin(), visited.end());
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (reachable(page, w) && !seen.contains(w)) {
                ADD_FAILURE() << "not reached by Tab: " << w->metaObject()->className() << " '"
                              << w->objectName().toStdString() << "'";
            }
        }
        // Layout order: the keyboard never jumps back up to an earlier row of the same column.
        for (std::size_t i = 1; i < visited.size(); ++i) {
            // The two widgets may have different parents, so both rectangles are mapped to the
            // page before they are compared.
            const QRect a(visited[i - 1]->mapTo(page, QPoint()), visited[i - 1]->size());
            const QRect b(visited[i]->mapTo(page, QPoint()), visited[i]->size());
            // Two pixels of slack absorb small misalignments. With a at left 0, top 100 and width
            // 80, right() is 79, so b must start at y 98 or below, or at x 77 or further right.
            const bool laterRow = b.top() >= a.top() - 2;
            const bool laterColumn = b.left() >= a.right() - 2;
            EXPECT_TRUE(laterRow || laterColumn)
                << visited[i - 1]->metaObject()->className() << " at " << a.x() << "," << a.y()
                << " then " << visited[i]->metaObject()->className() << " at " << b.x() << ","
                << b.y();
        }
    }
}

TEST(ShellKeys, CtrlTabLeavesATextBoxThatTakesTabAndCtrlShiftTabComesBack) {
    ShellWindow shell;
    ASSERT_TRUE(shell.click("JSON Format"));
    auto* editor = shell.page()->findChild<QPlainTextEdit*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(takesTab(editor));
    editor->setFocus();
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(editor->toPlainText(), "\t") << "Tab stays a character in an editor";
    QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
    QWidget* next = QApplication::focusWidget();
    EXPECT_NE(next, editor);
    EXPECT_EQ(editor->toPlainText(), "\t");
    QTest::keyClick(next, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), editor);
    // Going backwards out of the editor needs Ctrl as well. The text is still a single tab
    // afterwards, so the keys that moved focus left no character behind.
    QTest::keyClick(editor, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NE(QApplication::focusWidget(), editor);
    EXPECT_EQ(editor->toPlainText(), "\t");
}

} // namespace
