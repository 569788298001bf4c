#pragma once
// Finding the entry that a page lays out right after a label (in a box or a grid row), and
// typing into entries the way a user does.
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include "support/test-support.hpp"

namespace testing_support {

// The widget of type T that follows the label with the given text in the label's layout.
template <typename T = QLineEdit> T* widgetAfterLabel(QWidget* root, const QString& text) {
    QLabel* l = findByText<QLabel>(root, text);
    if (l == nullptr || l->parentWidget() == nullptr || l->parentWidget()->layout() == nullptr) {
        return nullptr;
    }
    QLayout* layout = l->parentWidget()->layout();
    const int index = layout->indexOf(l);
    for (int i = index + 1; i >= 1 && i < layout->count(); ++i) {
        if (auto* w = qobject_cast<T*>(layout->itemAt(i)->widget())) {
            return w;
        }
        if (layout->itemAt(i)->widget() != nullptr &&
            qobject_cast<QLabel*>(layout->itemAt(i)->widget()) != nullptr) {
            break;
        }
    }
    return nullptr;
}

// Replaces the entry's text by typing, one change signal per key.
inline void retype(QLineEdit* entry, const QString& text) {
    entry->setFocus();
    entry->selectAll();
    QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClicks(entry, text);
}

} // namespace testing_support
