#include "gui/BMessageBox.h"
#include "gui/SearchLineEdit.h"
#include "gui/ViewSearchHeader.h"

#include "tests/support/BuildPaths.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestRoot.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRegularExpressionValidator>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

TEST(BMessageBoxTest, WithoutAWidgetApplicationItLogsAndReturnsTheDefaultButton)
{
    const QString log = bvtest::testPath(QStringLiteral("message-box.log"));
    QProcess child;
    child.start(bvtest::buildPaths::messageBoxHelperProgram(), {log});
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    const QList<QByteArray> results = child.readAllStandardOutput().trimmed().split('\n');
    const QByteArray written = bvtest::readFile(log);
    const struct {
        QMessageBox::StandardButton result;
        const char* message;
    } cases[] = {
        {QMessageBox::Yes, "|INFO|INSTALLER|Question - Quit now?\n"},
        {QMessageBox::Ok, "|WARN|INSTALLER|Warning - Disk nearly full\n"},
        {QMessageBox::Retry, "|FATAL|INSTALLER|Critical - Install failed\n"},
        {QMessageBox::Ok, "|INFO|INSTALLER|Information - Done\n"},
        {QMessageBox::Close, "|INFO|INSTALLER|Plain - Text\n"},
    };
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].message);
        EXPECT_EQ(results[i].toInt(), int(cases[i].result));
        EXPECT_TRUE(written.contains(cases[i].message));
    }
}

TEST(BMessageBoxTest, TheBoxIsCentredOnItsParentsWindow)
{
    const struct {
        QRect window;
        QSize box;
        QPoint topLeft;
    } cases[] = {
        {QRect(QPoint(100, 100), QPoint(899, 699)), QSize(400, 200), QPoint(300, 300)},
        {QRect(0, 0, 801, 601), QSize(401, 201), QPoint(200, 200)},
        {QRect(0, 0, 300, 200), QSize(500, 300), QPoint(-100, -50)},
        {QRect(-500, -300, 400, 300), QSize(100, 100), QPoint(-349, -199)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.window.topLeft().x()) + "," + testing::PrintToString(c.window.width()));
        EXPECT_EQ(BMessageBox::centredTopLeft(c.window, QRect(QPoint(7, 9), c.box)), c.topLeft);
    }

    QWidget window;
    window.setGeometry(QRect(QPoint(100, 100), QPoint(899, 699)));
    auto* inner = new QWidget(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    BMessageBox box(QMessageBox::Information, QStringLiteral("Title"), QStringLiteral("Text"), QMessageBox::Ok, inner,
                    Qt::Dialog);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    EXPECT_TRUE(box.testOption(QMessageBox::Option::DontUseNativeDialog));
#endif
    EXPECT_TRUE(box.windowIcon().isNull());
    box.setVisible(true);
    ASSERT_EQ(window.geometry(), QRect(QPoint(100, 100), QPoint(899, 699)));
    EXPECT_EQ(box.pos(), QPoint(499 - (box.width() - 1) / 2, 399 - (box.height() - 1) / 2));
    EXPECT_EQ(box.windowHandle()->screen(), window.windowHandle()->screen());
}

class SearchLineEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        edit.resize(240, edit.height());
        edit.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    }
    QStringList entered() const
    {
        QStringList texts;
        for (const QList<QVariant>& arguments : spy)
            texts << arguments.first().toString();
        return texts;
    }
    // Whether the clear picture is painted: a pixel on its ring is dark.
    bool clearPictureDrawn()
    {
        const QImage image = edit.grab().toImage();
        const QPoint ring = edit.clearButtonRect().topLeft() + QPoint(8, 2);
        return qGray(image.pixel(ring * edit.devicePixelRatio())) < 128;
    }

    SearchLineEdit edit;
    QSignalSpy spy{&edit, &SearchLineEdit::searchTextEntered};
};

TEST_F(SearchLineEditTest, EnterCommitsEveryTimeAndSetFilterTextOnlyChanges)
{
    QSignalSpy keys(&edit, &SearchLineEdit::keyPressed);
    QTest::keyClicks(&edit, QStringLiteral("mail"));
    EXPECT_EQ(keys.count(), 4);
    EXPECT_TRUE(entered().isEmpty());
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClick(&edit, Qt::Key_Enter);
    EXPECT_EQ(entered(), (QStringList{QStringLiteral("mail"), QStringLiteral("mail")}));
    EXPECT_EQ(edit.filterText(), QStringLiteral("mail"));

    spy.clear();
    edit.setFilterText(QStringLiteral("mail"));
    EXPECT_TRUE(entered().isEmpty());
    edit.setFilterText(QStringLiteral("notes"));
    EXPECT_EQ(edit.text(), QStringLiteral("notes"));
    edit.clearFilterText();
    edit.clearFilterText();
    EXPECT_EQ(entered(), (QStringList{QStringLiteral("notes"), QString()}));

    // After the empty filter was set, the same text is committed again.
    spy.clear();
    edit.setEmptyFilterText();
    edit.setFilterText(QString());
    EXPECT_EQ(entered(), QStringList{QString()});

    // Return commits only what the validator accepts.
    spy.clear();
    QRegularExpressionValidator digits(QRegularExpression(QStringLiteral("[0-9]{3}")));
    edit.setValidator(&digits);
    QTest::keyClicks(&edit, QStringLiteral("12"));
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_TRUE(entered().isEmpty());
    QTest::keyClicks(&edit, QStringLiteral("3"));
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(entered(), QStringList{QStringLiteral("123")});
    edit.setValidator(nullptr);
}

TEST_F(SearchLineEditTest, EscapeAndTheClearButtonClearACommittedFilter)
{
    // Without a committed filter Escape is the field's own: the typed text stays.
    QTest::keyClicks(&edit, QStringLiteral("ma"));
    QTest::keyClick(&edit, Qt::Key_Escape);
    EXPECT_EQ(edit.text(), QStringLiteral("ma"));
    EXPECT_TRUE(entered().isEmpty());
    EXPECT_FALSE(edit.isClearButtonShown());
    EXPECT_FALSE(clearPictureDrawn());

    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_TRUE(edit.isClearButtonShown());
    EXPECT_TRUE(clearPictureDrawn());
    QTest::keyClick(&edit, Qt::Key_Escape);
    EXPECT_EQ(edit.text(), QString());
    EXPECT_EQ(entered(), (QStringList{QStringLiteral("ma"), QString()}));
    EXPECT_FALSE(clearPictureDrawn());

    edit.setEmptyFilterText();
    EXPECT_TRUE(edit.isClearButtonShown());
    EXPECT_TRUE(clearPictureDrawn());

    edit.setFilterText(QStringLiteral("notes"));
    spy.clear();
    const QPoint button = edit.clearButtonRect().center();
    EXPECT_EQ(edit.clearButtonRect(), QRect(edit.width() - 19, (edit.height() - 16) / 2, 16, 16));
    // A press outside the button and a release on it clears nothing.
    QTest::mousePress(&edit, Qt::LeftButton, {}, QPoint(30, button.y()));
    QTest::mouseRelease(&edit, Qt::LeftButton, {}, button);
    EXPECT_TRUE(entered().isEmpty());
    QTest::mouseClick(&edit, Qt::LeftButton, {}, button);
    EXPECT_EQ(entered(), QStringList{QString()});
    EXPECT_EQ(edit.text(), QString());

    edit.setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(edit.clearButtonRect().left(), 3);
    EXPECT_EQ(edit.magnifierRect().right(), edit.width() - 5);
}

struct Header {
    Header()
    {
        auto* layout = new QHBoxLayout(&header);
        title = new QLabel(QStringLiteral("Applications"), &header);
        layout->addWidget(title);
        edit = new SearchLineEdit(&header);
        layout->addWidget(edit);
        layout->addStretch(1);
        header.resize(900, 40);
    }
    ViewSearchHeader header;
    QLabel* title;
    SearchLineEdit* edit;
};

TEST(ViewSearchHeaderTest, HeightFollowsTheSearchBarInOneOrTwoRows)
{
    Header h;
    h.header.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.header));
    EXPECT_EQ(h.header.baseHeight(), 40);
    EXPECT_EQ(h.header.height(), 40);
    EXPECT_EQ(h.title->font().weight(), QFont::Bold);
    EXPECT_EQ(h.title->alignment(), Qt::AlignCenter);
    EXPECT_EQ(h.edit->minimumWidth(), 200);
    EXPECT_EQ(h.edit->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(h.header.layout()->contentsMargins(), QMargins());
    EXPECT_EQ(h.header.contentsMargins(), QMargins(12, 0, 12, 0));
    auto* barLabel = h.header.bar()->findChild<QLabel*>(QStringLiteral("ViewSearchBar_label"));
    ASSERT_NE(barLabel, nullptr);
    EXPECT_EQ(barLabel->text(), QStringLiteral("Search:"));

    // A bar without widgets never shows.
    h.edit->setFilterText(QStringLiteral("mail"));
    EXPECT_FALSE(h.header.isSearchShown());
    EXPECT_EQ(h.header.height(), 40);

    // With a widget it shows in a second row below the header's own.
    h.header.bar()->addWidget(new QToolButton);
    h.edit->setFilterText(QStringLiteral("notes"));
    const int barHeight = h.header.bar()->height();
    ASSERT_GT(barHeight, 0);
    EXPECT_TRUE(h.header.isSearchShown());
    EXPECT_EQ(h.header.height(), 40 + barHeight);
    EXPECT_EQ(h.header.contentsMargins(), QMargins(12, 0, 12, barHeight));
    QCoreApplication::processEvents();
    EXPECT_EQ(h.header.bar()->geometry(), QRect(0, 40, h.header.width(), barHeight));

    h.edit->clearFilterText();
    EXPECT_FALSE(h.header.isSearchShown());
    EXPECT_EQ(h.header.height(), 40);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.header.bar()->y(), 40);

    // Where one row is allowed and it fits, the bar sits in the header's row.
    h.header.setSingleRowAllowed(true);
    h.edit->setFilterText(QStringLiteral("calendar"));
    EXPECT_TRUE(h.header.actualSingleRow());
    EXPECT_EQ(h.header.height(), 40);
    EXPECT_EQ(h.header.contentsMargins(), QMargins(12, 0, 12, 0));
    h.header.resize(h.header.width() + 1, h.header.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(h.header.bar()->y(), 8);
    h.header.resize(h.edit->width() + h.title->width() + 16, h.header.height());
    EXPECT_FALSE(h.header.actualSingleRow());
}

TEST(ViewSearchHeaderTest, ASearchAlwaysShownAppearsWhenPolished)
{
    Header h;
    h.header.bar()->addWidget(new QToolButton);
    h.header.setSearchAlwaysShown(true);
    h.header.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.header));
    EXPECT_TRUE(h.header.isSearchShown());
    EXPECT_EQ(h.header.height(), 40 + h.header.bar()->height());
    h.header.searchStringChanged(QString());
    EXPECT_TRUE(h.header.isSearchShown());
}

} // namespace
