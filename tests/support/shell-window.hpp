#pragma once
// The whole main window as a user meets it: navigation, filter box and the shown page.
#include "app.hpp"
#include "prefs.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStackedWidget>
#include <QTreeWidget>

#include <memory>

namespace testing_support {

class ShellWindow {
public:
    // Builds and shows the window with the preferences below XDG_CONFIG_HOME.
    ShellWindow();
    ~ShellWindow();

    QMainWindow* window() const { return m_window.get(); }
    QTreeWidget* tree() const { return m_tree; }
    QLineEdit* filter() const { return m_filter; }
    QLabel* intro() const { return m_intro; }
    QWidget* page() const;
    // The tree's item with this exact title, or nullptr.
    QTreeWidgetItem* node(const QString& title) const;
    // Clicks the node as a user does; false if there is no such node.
    bool click(const QString& title);
    // Titles of the shown (not hidden) tools and categories, top to bottom.
    QStringList shownTitles() const;

private:
    std::unique_ptr<ambertrove::Prefs> m_prefs;
    ambertrove::App m_app;
    std::unique_ptr<QMainWindow> m_window;
    QTreeWidget* m_tree = nullptr;
    QLineEdit* m_filter = nullptr;
    QLabel* m_intro = nullptr;
    QStackedWidget* m_stack = nullptr;
};

} // namespace testing_support
