/*
 * Builds the main window over real preferences, finds its widgets by object name and drives the
 * navigation tree with mouse events. Setup must fill the window before the lookups, and the widget
 * pointers are borrowed from it.
 */
#include "shell-window.hpp"

#include "main-app.hpp"
#include "main-main.hpp"

#include <QApplication>
#include <QTest>

namespace testing_support {

// Members are built in declaration order: the preferences come before the app, which takes their
// raw pointer, and the window goes first at the end.
ShellWindow::ShellWindow()
    : m_prefs(
          std::make_unique<ambertrove::Prefs>(ambertrove::Prefs::defaultPath(ambertrove::kAppId))),
      m_app{qApp, m_prefs.get()}, m_window(std::make_unique<QMainWindow>()) {
    ambertrove::Setup(m_app, m_window.get());
    m_window->show();
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(m_window.get());
    m_window->activateWindow();
    m_tree = m_window->findChild<QTreeWidget*>("navigation");
    m_filter = m_window->findChild<QLineEdit*>("navigationFilter");
    m_intro = m_window->findChild<QLabel*>("intro");
    m_stack = m_window->findChild<QStackedWidget*>("pageStack");
}

ShellWindow::~ShellWindow() = default;

QWidget* ShellWindow::page() const {
    return m_stack != nullptr && m_stack->count() == 1 ? m_stack->widget(0) : nullptr;
}

QTreeWidgetItem* ShellWindow::node(const QString& title) const {
    const auto found = m_tree->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
    // A title shared by two items also gives nullptr, so click() cannot pick the wrong one.
    return found.size() == 1 ? found.front() : nullptr;
}

bool ShellWindow::click(const QString& title) {
    QTreeWidgetItem* item = node(title);
    if (item == nullptr) {
        return false;
    }
    // The click position is in viewport coordinates, so the item must be scrolled into view first.
    m_tree->scrollToItem(item);
    QTest::mouseClick(m_tree->viewport(), Qt::LeftButton, {},
                      m_tree->visualItemRect(item).center());
    return true;
}

QStringList ShellWindow::shownTitles() const {
    QStringList out;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = m_tree->topLevelItem(i);
        // A hidden category also leaves out its tools, whatever their own state.
        if (top->isHidden()) {
            continue;
        }
        out << top->text(0);
        for (int j = 0; j < top->childCount(); ++j) {
            if (!top->child(j)->isHidden()) {
                out << "  " + top->child(j)->text(0);
            }
        }
    }
    return out;
}

} // namespace testing_support
