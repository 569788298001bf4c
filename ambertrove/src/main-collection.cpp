/*
 * Builds a list widget whose items hold no text of their own; an embedded widget with two labels
 * draws each row.
 */
#include "main-collection.hpp"

#include "main-modules.hpp"
#include "widgets.hpp"

#include <QLabel>
#include <QLayout>
#include <QListWidget>

namespace ambertrove {

QListWidget* collectionScreen(const std::string& id) {
    auto* list = new QListWidget;
    list->setObjectName("collection");
    for (const std::string& child : modules().visibleChildren(id)) {
        const Module* m = modules().module(child);
        QWidget* row = vbox(
            {boldLabel(QString::fromStdString(m->Title)), label(QString::fromStdString(m->Intro))});
        row->layout()->setContentsMargins(4, 2, 4, 2);
        auto* item = new QListWidgetItem(list);
        // The item has no text to measure, so its height must come from the labels.
        item->setSizeHint(row->sizeHint());
        list->setItemWidget(item, row);
    }
    return list;
}

} // namespace ambertrove
