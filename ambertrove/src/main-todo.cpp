/*
 * Supplies label-only pages for tools that so far have nothing else to show; each page function
 * ignores its arguments and returns a new label.
 */
#include "main-todo.hpp"

#include <QLabel>

namespace ambertrove {

// The text is read as UTF-8. The label is created without a parent, so the caller has to place it
// in a widget that will own it.
QLabel* placeholderPage(const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    return label;
}

QWidget* pomodoroScreen(App&, QMainWindow*) { return placeholderPage("Pomodoro Timer"); }
QWidget* resticScreen(App&, QMainWindow*) { return placeholderPage("Restic Backup"); }
QWidget* randomScreen(App&, QMainWindow*) { return placeholderPage("Random String Generator"); }
QWidget* regexScreen(App&, QMainWindow*) { return placeholderPage("Regex Tester"); }
QWidget* sqlScreen(App&, QMainWindow*) { return placeholderPage("SQL Formatter"); }
QWidget* serializationScreen(App&, QMainWindow*) {
    return placeholderPage("YAML <=> JSON <=> CSV Converter");
}
QWidget* encryptionScreen(App&, QMainWindow*) { return placeholderPage("Encryption"); }
QWidget* kdfScreen(App&, QMainWindow*) { return placeholderPage("KDF"); }

} // namespace ambertrove
