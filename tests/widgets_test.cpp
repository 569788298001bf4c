#include "widgets.hpp"

#include "support/test-support.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ambertrove;

TEST(BorderLayout, EdgesTakeTheirSizeAndCentreTheRest) {
    auto* top = new QLabel("top");
    auto* bottom = new QLabel("bottom");
    auto* left = new QLabel("left");
    auto* right = new QLabel("right");
    auto* center = new QLabel("center");
    std::unique_ptr<QWidget> page(border(top, bottom, left, right, center));
    page->resize(600, 400);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));

    EXPECT_LT(top->geometry().bottom(), center->geometry().top());
    EXPECT_GT(bottom->geometry().top(), center->geometry().bottom());
    EXPECT_LT(left->geometry().right(), center->geometry().left());
    EXPECT_GT(right->geometry().left(), center->geometry().right());
    EXPECT_EQ(top->width(), bottom->width());
    EXPECT_GT(center->height(), 300);
    EXPECT_GT(center->width(), 450);
}

TEST(BorderLayout, EmptyRegionsLeaveNoGap) {
    auto* center = new QLabel("center");
    std::unique_ptr<QWidget> page(border(nullptr, nullptr, nullptr, nullptr, center));
    page->resize(300, 200);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    EXPECT_EQ(center->geometry(), page->rect());
}

TEST(Widgets, ButtonRunsItsHandlerOnClick) {
    int clicks = 0;
    std::unique_ptr<QPushButton> b(button("Go", [&] { ++clicks; }));
    QTest::mouseClick(b.get(), Qt::LeftButton);
    b->click();
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(b->text(), "Go");
}

TEST(Widgets, EntriesCarryTheirPlaceholdersAndAreFoundByThem) {
    using testing_support::findByText;
    std::unique_ptr<QWidget> page(vbox({button("Send", [] {}), lineEntry("example.com"),
                                        multiLineEntry("Output"), label("Domain")}));
    EXPECT_NE(findByText<QPushButton>(page.get(), "Send"), nullptr);
    EXPECT_NE(findByText<QLineEdit>(page.get(), "example.com"), nullptr);
    EXPECT_NE(findByText<QPlainTextEdit>(page.get(), "Output"), nullptr);
    EXPECT_NE(findByText<QLabel>(page.get(), "Domain"), nullptr);
    EXPECT_EQ(findByText<QLabel>(page.get(), "Send"), nullptr);
}
