#pragma once
// Pages of tools that are registered but not written yet: one label each.
#include "app.hpp"

class QLabel;

namespace ambertrove {

QLabel* placeholderPage(const char* text);

QWidget* pomodoroScreen(App& app, QMainWindow* window);
QWidget* resticScreen(App& app, QMainWindow* window);
QWidget* randomScreen(App& app, QMainWindow* window);
QWidget* regexScreen(App& app, QMainWindow* window);
QWidget* sqlScreen(App& app, QMainWindow* window);
QWidget* serializationScreen(App& app, QMainWindow* window);
QWidget* encryptionScreen(App& app, QMainWindow* window);
QWidget* kdfScreen(App& app, QMainWindow* window);

} // namespace ambertrove
