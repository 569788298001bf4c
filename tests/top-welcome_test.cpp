/*
 * Builds the welcome page on its own and checks its introduction, version label and website link.
 */
#include "top-welcome.hpp"

#include "support/test-support.hpp"
#include "version.hpp"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

using namespace ambertrove;

TEST(WelcomePage, ShowsIntroLinkAndBuildLine) {
    App app;
    std::unique_ptr<QWidget> page(welcomeScreen(app, nullptr));
    const QStringList texts = testing_support::labelTexts(page.get());
    EXPECT_TRUE(
        texts.contains("Ambertrove is a collection of useful developer tools and utilities."));
    EXPECT_TRUE(texts.contains("Version " + QString::fromStdString(BuildVersion())));
    auto* link = page->findChild<QLabel*>("website");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), "<a href=\"https://ambertrove.dev/\">ambertrove.dev</a>");
    // With this set, QLabel opens the address itself; otherwise a click would only emit
    // linkActivated.
    EXPECT_TRUE(link->openExternalLinks());
}
