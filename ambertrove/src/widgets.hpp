#pragma once
// Small builders that keep page code short: a border layout, boxes, and the common widgets
// set up the way every page uses them.
#include <QIcon>
#include <QString>

#include <functional>
#include <initializer_list>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace ambertrove {

// top and bottom take their natural height across the full width, left and right their
// natural width, and centre gets everything else. Any region may be nullptr.
QWidget* border(QWidget* top, QWidget* bottom, QWidget* left, QWidget* right, QWidget* center);
QWidget* vbox(std::initializer_list<QWidget*> items);
QWidget* hbox(std::initializer_list<QWidget*> items);
// Shows content at its minimum size in the middle of the available space.
QWidget* centered(QWidget* content);

QLabel* label(const QString& text);
QLabel* boldLabel(const QString& text);
QFrame* separator();
QPushButton* button(const QString& text, std::function<void()> onClick);
QLineEdit* lineEntry(const QString& placeholder = {});
QPlainTextEdit* multiLineEntry(const QString& placeholder = {});

// Makes the entry at least tall enough for the given number of text rows in its font.
void setMinimumRows(QPlainTextEdit* entry, int rows);
// The theme's copy icon, or a plain file icon where the theme has none.
QIcon copyIcon();

} // namespace ambertrove
