#include "gui-thread.hpp"

#include "log.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>

namespace ambertrove {

namespace {

// How long quitting waits for background work that is still running.
constexpr int kQuitWaitMs = 1000;

struct Background {
    QThreadPool Pool;
    std::stop_source Quit;
    std::atomic<bool> Quitting{false};
    std::mutex WatchMutex;
    QCoreApplication* Watched = nullptr;
};

// Never destroyed: it is drained at quit, before static destruction begins, and idle pool
// threads may still wake after main has returned.
Background& background() {
    static auto* b = [] {
        auto* created = new Background;
        // Lookups block on the network rather than the processor, and the system page keeps
        // one thread for its monitor, so there are more threads than cores.
        created->Pool.setMaxThreadCount(std::max(8, QThread::idealThreadCount()));
        created->Pool.setExpiryTimeout(30000);
        return created;
    }();
    return *b;
}

// Stops and waits for background work once, when the event loop has ended (aboutToQuit) or,
// without a loop, when the application object is destroyed.
void drainAtQuit() {
    Background& b = background();
    if (b.Quitting.exchange(true)) {
        return;
    }
    b.Quit.request_stop();
    b.Pool.clear();
    if (!b.Pool.waitForDone(kQuitWaitMs)) {
        AT_LOG_ERROR("quit", "background work still running after the wait");
    }
}

// Hooks drainAtQuit to the application object the first time background work needs it.
void watchQuit() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    Background& b = background();
    std::lock_guard lock(b.WatchMutex);
    if (b.Watched == app) {
        return;
    }
    b.Watched = app;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { drainAtQuit(); });
    qAddPostRoutine([] { drainAtQuit(); });
}

// Per owner, the results of its runs in the order the runs were started. A child of the owner,
// so it goes when the owner goes, and every delivery still queued finds it gone.
class DeliveryOrder : public QObject {
public:
    using QObject::QObject;

    static DeliveryOrder* of(QObject* owner) {
        for (QObject* child : owner->children()) {
            if (auto* order = dynamic_cast<DeliveryOrder*>(child)) {
                return order;
            }
        }
        return new DeliveryOrder(owner);
    }

    std::uint64_t take() { return m_nextTicket++; }

    // deliver is empty for a run whose work failed: its turn passes on.
    void arrive(std::uint64_t ticket, std::function<void()> deliver) {
        m_ready.emplace(ticket, std::move(deliver));
        if (m_delivering) {
            return; // a delivery is running (and may spin an event loop): it goes on after
        }
        const QPointer<DeliveryOrder> self(this);
        m_delivering = true;
        while (self && !m_ready.empty() && m_ready.begin()->first == m_nextDelivery) {
            std::function<void()> next = std::move(m_ready.begin()->second);
            m_ready.erase(m_ready.begin());
            ++m_nextDelivery;
            if (next) {
                next(); // may destroy the owner, and this with it
            }
        }
        if (self) {
            m_delivering = false;
        }
    }

private:
    std::uint64_t m_nextTicket = 0;
    std::uint64_t m_nextDelivery = 0;
    std::map<std::uint64_t, std::function<void()>> m_ready;
    bool m_delivering = false;
};

} // namespace

void runOnGui(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // Events posted from one thread to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void startBackground(std::function<void()> task) {
    watchQuit();
    background().Pool.start(std::move(task));
}

bool backgroundQuitting() { return background().Quitting.load(std::memory_order_relaxed); }

std::stop_token backgroundStopToken() {
    watchQuit();
    return background().Quit.get_token();
}

bool waitForBackground(int msecs) { return background().Pool.waitForDone(msecs); }

CancelSource::CancelSource()
    : m_atQuit(backgroundStopToken(),
               std::function<void()>([source = m_source]() mutable { source.request_stop(); })) {}

namespace detail {

void runOrdered(QObject* owner, std::function<std::function<void()>()> job) {
    if (owner != nullptr && QThread::currentThread() != owner->thread()) {
        // Tickets are handed out on the owner's thread only.
        runOnGui([guard = QPointer<QObject>(owner), job = std::move(job)]() mutable {
            if (guard) {
                runOrdered(guard, std::move(job));
            }
        });
        return;
    }
    QPointer<DeliveryOrder> order;
    std::uint64_t ticket = 0;
    if (owner != nullptr) {
        order = DeliveryOrder::of(owner);
        ticket = order->take();
    }
    const bool owned = owner != nullptr;
    startBackground([order, ticket, owned, job = std::move(job)] {
        std::function<void()> deliver;
        try {
            deliver = job();
        } catch (const std::exception& e) {
            AT_LOG_ERROR("background work failed", e.what());
        } catch (...) {
            AT_LOG_ERROR("background work failed", "unknown error");
        }
        if (backgroundQuitting()) {
            return;
        }
        runOnGui([order, ticket, owned, deliver = std::move(deliver)]() mutable {
            if (backgroundQuitting()) {
                return;
            }
            if (!owned) {
                if (deliver) {
                    deliver();
                }
            } else if (order) {
                order->arrive(ticket, std::move(deliver));
            }
        });
    });
}

} // namespace detail

} // namespace ambertrove
