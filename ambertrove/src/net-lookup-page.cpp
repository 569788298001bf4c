#include "net-lookup-page.hpp"

#include "gui-thread.hpp"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <exception>
#include <memory>

namespace ambertrove {

void connectLookup(QLineEdit* entry, QPushButton* button, std::function<LookupWork()> prepare,
                   std::function<void(const std::string&)> show) {
    auto running = std::make_shared<bool>(false);
    auto run = [button, running, prepare = std::move(prepare), show = std::move(show)] {
        if (*running) {
            return;
        }
        *running = true;
        button->setEnabled(false);
        LookupWork work = prepare();
        runInBackground(
            button,
            [work = std::move(work)]() -> std::string {
                try {
                    return work();
                } catch (const std::exception& e) { // out of memory or threads: say so
                    return std::string("Error: ") + e.what();
                }
            },
            [button, running, show](std::string text) {
                show(text);
                *running = false;
                button->setEnabled(true);
            });
    };
    QObject::connect(button, &QPushButton::clicked, button, run);
    QObject::connect(entry, &QLineEdit::returnPressed, button, run);
}

} // namespace ambertrove
