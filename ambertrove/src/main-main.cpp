#include "main-main.hpp"

#include "gui-thread.hpp"
#include "log.hpp"
#include "main-collection.hpp"
#include "main-keys.hpp"
#include "main-modules.hpp"
#include "main-nav-filter.hpp"
#include "widgets.hpp"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace ambertrove {
namespace {

constexpr int kIdRole = Qt::UserRole;
// Room left for a title bar and borders when the window is fitted to a small screen.
constexpr QSize frameAllowance(16, 48);

std::string nodeId(const QModelIndex& index) {
    return index.data(kIdRole).toString().toStdString();
}

void updateNode(QTreeWidgetItem* item, const std::string& id) {
    const Module* m = modules().module(id);
    if (m == nullptr) {
        AT_LOG_ERROR("Unknown module " + id, "no such module");
        item->setText(0, "Unknown");
        return;
    }
    item->setText(0, QString::fromStdString(m->Title));
}

QTreeWidgetItem* createNode(const std::string& id) {
    const bool branch = modules().isBranch(id);
    QTreeWidgetItem* item = newNavItem();
    item->setText(0, QStringLiteral("New Node %1").arg(branch ? "true" : "false"));
    item->setData(0, kIdRole, QString::fromStdString(id));
    if (branch) {
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    updateNode(item, id);
    for (const std::string& child : modules().visibleChildren(id)) {
        item->addChild(createNode(child));
    }
    return item;
}

// Shows modules in the content area and remembers the last one.
class Shell : public QObject {
public:
    Shell(App app, QMainWindow* window, QLabel* intro, QStackedWidget* stack)
        : QObject(window), m_app(app), m_window(window), m_intro(intro), m_stack(stack) {}

    void select(const std::string& id) {
        Module* m = modules().module(id);
        if (m == nullptr || m->Hidden) {
            AT_LOG("Unknown module: {}", id);
            return;
        }
        m_app.prefs->setString("lastModule", id);
        m_intro->setText(QString::fromStdString(m->Intro));
        if (m->CachedView.isNull()) {
            m->CachedView = build(*m, id);
        }
        QWidget* page = m->CachedView.data();
        const bool cached = page != nullptr;
        if (!cached) {
            page = new QLabel; // not cached: the builder is asked again next time
        }
        show(page, cached);
    }

private:
    // A builder that throws is treated like one that has no page yet: the window stays up.
    QWidget* build(Module& m, const std::string& id) {
        try {
            return m.View ? m.View(m_app, m_window) : collectionScreen(id);
        } catch (const std::exception& e) {
            AT_LOG_ERROR("Could not build the page of " + id, e.what());
        } catch (...) {
            AT_LOG_ERROR("Could not build the page of " + id, "unknown error");
        }
        return nullptr;
    }

    // The page stack holds exactly one page; pages taken out keep their state for later.
    void show(QWidget* page, bool cached) {
        while (m_stack->count() > 0) {
            m_stack->removeWidget(m_stack->widget(0));
        }
        if (m_uncached != nullptr) {
            m_uncached->deleteLater();
        }
        m_uncached = cached ? nullptr : page;
        m_stack->addWidget(page);
        m_stack->setCurrentWidget(page);
    }

    App m_app;
    QMainWindow* m_window;
    QLabel* m_intro;
    QStackedWidget* m_stack;
    QPointer<QWidget> m_uncached;
};

// The write end of the pipe that carries terminate signals to the event loop.
int terminatePipe = -1;

void onTerminateSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(terminatePipe, &byte, 1);
    errno = saved;
}

} // namespace

QTreeWidget* getMenu(std::function<void(const std::string&)> onSelected) {
    auto* tree = new QTreeWidget;
    tree->setObjectName("navigation");
    tree->setHeaderHidden(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Every row is one line of the same font: the view measures one row instead of laying out
    // the text of every row when the tree is opened, which was a tenth of the start-up time.
    tree->setUniformRowHeights(true);
    for (const std::string& id : modules().visibleChildren("")) {
        tree->addTopLevelItem(createNode(id));
    }
    // Opened before the handlers are connected: only the user's own expanding is logged.
    tree->expandAll();

    QObject::connect(tree, &QTreeView::expanded, tree,
                     [](const QModelIndex& index) { AT_LOG("OnBranchOpened {}", nodeId(index)); });
    QObject::connect(tree, &QTreeView::collapsed, tree,
                     [](const QModelIndex& index) { AT_LOG("OnBranchClosed {}", nodeId(index)); });
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, tree,
                     [onSelected = std::move(onSelected)](const QItemSelection& selected,
                                                          const QItemSelection& deselected) {
                         for (const QModelIndex& index : deselected.indexes()) {
                             AT_LOG("OnUnselected {}", nodeId(index));
                         }
                         for (const QModelIndex& index : selected.indexes()) {
                             const std::string id = nodeId(index);
                             AT_LOG("OnSelected {}", id);
                             onSelected(id);
                         }
                     });
    return tree;
}

void Setup(App& app, QMainWindow* window) {
    QLabel* intro = label("[INTRO]");
    intro->setObjectName("intro");
    intro->setWordWrap(true);
    auto* stack = new QStackedWidget;
    stack->setObjectName("pageStack");
    stack->addWidget(label("[CONTENT]"));

    auto* shell = new Shell(app, window, intro, stack);
    QTreeWidget* tree = getMenu([shell](const std::string& id) { shell->select(id); });

    QLineEdit* filter = navFilterBox(tree, [stack] { return stack->currentWidget(); });
    QWidget* navigation = vbox({filter, tree});
    navigation->layout()->setContentsMargins(0, 0, 0, 0);

    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(navigation);
    // A page taller or wider than the room left for it (a small screen, a large scale factor)
    // scrolls; its minimum size never grows the window past the screen.
    auto* pageScroll = new QScrollArea;
    pageScroll->setObjectName("pageScroll");
    pageScroll->setFrameShape(QFrame::NoFrame);
    pageScroll->setWidgetResizable(true);
    pageScroll->setWidget(stack);
    QWidget* content = border(vbox({intro, separator()}), nullptr, nullptr, nullptr, pageScroll);
    content->layout()->setContentsMargins(6, 6, 6, 6);
    split->addWidget(content);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 4);
    split->setChildrenCollapsible(false);
    window->setCentralWidget(split);
    installShellKeys(window, filter);

    QSize size(1000, 800);
    QScreen* screen = window->screen();
    if (screen != nullptr) {
        // A big scale factor on a small display would push the window's bottom off the screen:
        // it is shrunk to the available area (less the frame the window manager adds).
        const QRect area = screen->availableGeometry();
        const QSize room(area.width() - frameAllowance.width(),
                         area.height() - frameAllowance.height());
        size = size.boundedTo(room.expandedTo(QSize(200, 150)));
    }
    window->resize(size);
    split->setSizes({size.width() / 5, size.width() - size.width() / 5});
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        const QPoint centred = area.center() - window->rect().center();
        window->move(std::max(centred.x(), area.left()), std::max(centred.y(), area.top()));
    }

    Prefs* prefs = app.prefs;
    runOnGui([shell, prefs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shell->select(prefs->string("lastModule", "welcome"));
    });
}

void LogLifecycle(QApplication& app) {
    QTimer::singleShot(0, &app, [] { AT_LOG("Lifecycle: Started"); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app,
                     [] { AT_LOG("Lifecycle: Stopped"); });
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app,
                     [active = false](Qt::ApplicationState state) mutable {
                         const bool nowActive = state == Qt::ApplicationActive;
                         if (nowActive != active) {
                             AT_LOG(nowActive ? "Lifecycle: Entered Foreground"
                                              : "Lifecycle: Exited Foreground");
                             active = nowActive;
                         }
                     });
}

void quitOnTerminateSignals() {
    int fds[2];
    if (terminatePipe >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    terminatePipe = fds[1];
    // A signal handler may only write to the pipe; the notifier acts on the GUI thread.
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [fd = fds[0]] {
        char buffer[16];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        AT_LOG("Terminate signal: closing the window");
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace ambertrove
