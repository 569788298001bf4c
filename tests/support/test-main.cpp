// Every test program runs inside an offscreen Qt application, with the program's metadata
// registered and a fresh config folder (XDG_CONFIG_HOME) for each test.
#include "log.hpp"
#include "main-app.hpp"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class FreshConfigFolder : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        m_dir = std::make_unique<QTemporaryDir>();
        setenv("XDG_CONFIG_HOME", m_dir->path().toLocal8Bit().constData(), 1);
    }
    void OnTestEnd(const testing::TestInfo&) override { m_dir.reset(); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // A test that needs another screen runs this program again with the platform it names.
    const char* platform = std::getenv("AMBERTROVE_TEST_PLATFORM");
    setenv("QT_QPA_PLATFORM", platform != nullptr ? platform : "offscreen", 1);
    // A private runtime folder keeps the toolkit from warning about a missing one.
    QTemporaryDir runtimeDir;
    setenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit().constData(), 1);
    ambertrove::initLogging();
    ambertrove::registerAppMetadata(ambertrove::ambertroveMetadata());
    QApplication app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshConfigFolder);
    return RUN_ALL_TESTS();
}
