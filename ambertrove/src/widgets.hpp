#pragma once
// Small builders that keep page code short: a border layout, boxes, and the common widgets
// set up the way every page uses them.
#include "net-server.hpp"

#include <QIcon>
#include <QPushButton>
#include <QString>

#include <functional>
#include <initializer_list>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace ambertrove {

class Prefs;

// top and bottom take their natural height across the full width, left and right their
// natural width, and centre gets everything else. Any region may be nullptr.
QWidget* border(QWidget* top, QWidget* bottom, QWidget* left, QWidget* right, QWidget* center);
QWidget* vbox(std::initializer_list<QWidget*> items);
QWidget* hbox(std::initializer_list<QWidget*> items);
// One row of equal columns, one item each; nullptr leaves its column empty (but still as wide).
QWidget* equalColumns(std::initializer_list<QWidget*> items);
// Rows of `columns` equal columns, filled left to right and then row by row; nullptr leaves its
// cell empty.
QWidget* equalGrid(int columns, std::initializer_list<QWidget*> items);
// Shows content at its minimum size in the middle of the available space.
QWidget* centered(QWidget* content);

QLabel* label(const QString& text);
QLabel* boldLabel(const QString& text);
QFrame* separator();
QPushButton* button(const QString& text, std::function<void()> onClick);
// "Browse": a file (or, with folder set, a folder) chosen in a dialog over window goes into entry
// as a path and, when prefs is given, is kept under prefKey for the next run.
QPushButton* browseButton(QLineEdit* entry, QWidget* window, Prefs* prefs, const char* prefKey,
                          bool folder = false);
QLineEdit* lineEntry(const QString& placeholder = {});
QPlainTextEdit* multiLineEntry(const QString& placeholder = {});

// Makes the entry at least tall enough for the given number of text rows in its font.
void setMinimumRows(QPlainTextEdit* entry, int rows);
// Protocol text, reports and logs: the system's fixed-width font, with tab stops every eight
// columns as in a terminal, so that tab-separated fields line up.
void useFixedFont(QPlainTextEdit* entry);
// A box that shows results, or takes text where a tab means nothing, lets Tab move the focus on
// instead of typing a tab into it.
void passTabOn(QPlainTextEdit* entry);
// A box where a tab is data keeps Tab; its tooltip says how to leave it.
void keepTabAsData(QPlainTextEdit* entry);
// A run of work: startWork disables the buttons; finishWork enables them again. Disabling the
// button that has the focus moves the focus on to the next widget (where a Space would tick the
// box after the button); finishWork gives it back to that button, unless the user has put the
// focus somewhere else meanwhile.
void startWork(std::initializer_list<QPushButton*> buttons);
void finishWork(std::initializer_list<QPushButton*> buttons);
// The page itself moved the focus on during a run whose first button is first (a "Cancel" that
// disables itself): the focus still goes back to the run's button at the end.
void workFocusMoved(QPushButton* first);
// The theme's copy icon, or a plain file icon where the theme has none.
QIcon copyIcon();

// The start/stop button of a server page. While stopped it shows its stopped caption ("Serve" or
// "Start"); a click calls start, which starts the server (clearing the log or showing why it
// could not start is its business) and returns the server's stop function: empty means the
// server did not start and the button stays as it was. While running it shows "Stop" and the
// inputs are disabled; a click calls the stop function and shows the stopped state again.
// Enter in one of the inputs that is a single-line entry clicks the button of a stopped server.
// Destroying the button leaves a running server alone, as closing a page does.
class ServerToggle : public QPushButton {
public:
    using StartFunction = std::function<StopFunction()>;
    ServerToggle(const QString& stoppedCaption, std::initializer_list<QWidget*> inputs,
                 StartFunction start);

    bool running() const { return static_cast<bool>(m_stop); }
    // What a click does: starts when stopped, stops when running.
    void startOrStop();
    // The server ended on its own (its accept or receive task is over); call on the GUI thread.
    // Its stop function is called to release what the server still holds (a stop function
    // tolerates a server that has already ended), and the stopped state is shown.
    void serverEnded();

private:
    void showRunning(bool running);

    QString m_stoppedCaption;
    std::vector<QWidget*> m_inputs;
    StartFunction m_start;
    StopFunction m_stop; // set while the server runs
};

} // namespace ambertrove
