#include "net-server.hpp"

#include "log-view.hpp"
#include "support/test-support.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

using namespace ambertrove;
using testing_support::waitUntil;

// A flood of lines from a server thread reaches the log in a few batches, in order, and the log
// keeps the newest 100,000 lines under one line that counts the dropped ones.
TEST(ServerLog, AFloodArrivesInBatchesAndKeepsTheNewestLines) {
    auto log = std::make_unique<LogView>();
    QSignalSpy updates(log.get(), &LogView::textChanged);
    const LogCallback callback = logCallbackFor(log.get());
    constexpr int kLines = 130'000;
    std::thread server([&] {
        for (int i = 0; i < kLines; ++i) {
            callback("line " + std::to_string(i));
        }
    });
    server.join();
    const QString last = QStringLiteral("line %1").arg(kLines - 1);
    const auto lastLine = [&] { return log->rowText(log->rowCount() - 2); };
    ASSERT_TRUE(waitUntil([&] { return lastLine() == last; }, std::chrono::seconds(30)));
    // The note, the kept lines and the empty line after the last break.
    EXPECT_EQ(log->rowCount(), 1 + 100'000 + 1);
    EXPECT_EQ(log->rowText(0), "[30000 older lines dropped]");
    EXPECT_EQ(log->rowText(1), "line 30000");
    EXPECT_LE(updates.count(), 10); // batches, not a change per line

    // More lines later: the count grows, the note stays one line, the order holds.
    std::thread more([&] {
        for (int i = kLines; i < kLines + 5; ++i) {
            callback("line " + std::to_string(i));
        }
    });
    more.join();
    ASSERT_TRUE(waitUntil([&] { return lastLine() == QStringLiteral("line %1").arg(kLines + 4); },
                          std::chrono::seconds(10)));
    EXPECT_EQ(log->rowCount(), 1 + 100'000 + 1);
    EXPECT_EQ(log->rowText(0), "[30005 older lines dropped]");
    EXPECT_EQ(log->rowText(1), "line 30005");
}

// Lines the page writes itself on the GUI thread show at once; a cleared log starts counting
// afresh, and text is appended exactly as given.
TEST(ServerLog, GuiThreadLinesShowAtOnceAndAClearedLogStartsAfresh) {
    auto log = std::make_unique<LogView>();
    const auto append = appendToLog(log.get());
    append("partial ");
    append("line\n");
    EXPECT_EQ(log->toPlainText(), "partial line\n");
    log->clear();
    append("after clear\n");
    EXPECT_EQ(log->toPlainText(), "after clear\n");
}

} // namespace
