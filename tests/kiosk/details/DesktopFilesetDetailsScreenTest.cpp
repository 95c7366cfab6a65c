#include "kiosk/details/DescriptionText.h"
#include "kiosk/details/DesktopFilesetDetailsScreen.h"
#include "kiosk/details/FilesetDetails.h"
#include "kiosk/filesets/FilesetAction.h"
#include "kiosk/filesets/FilesetActions.h"
#include "kiosk/widgets/ConnectionCheck.h"
#include "tests/kiosk/details/DetailsFixture.h"
#include "kiosk/widgets/BackButton.h"
#include "kiosk/widgets/Boxes.h"
#include "tests/kiosk/PageGeometry.h"
#include "tests/support/Screenshot.h"

#include <QHostAddress>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTcpSocket>
#include <QImage>

using namespace kiosk;
using namespace std::chrono_literals;
using Installability = kiosk::protocol::KioskFilesetInstallability;
using Operation = bvtest::FakeServerApi::Operation;

namespace {

class DetailsScreenTest : public kiosktest::DetailsFixture {
protected:
    // Offers an item with the description and opens its page.
    DesktopFilesetDetailsScreen* openWithDescription(const QString& description)
    {
        offer(1, QStringLiteral("Editor")).kioskInfo.description = description;
        republish();
        return openDetails(1);
    }
};

TEST_F(DetailsScreenTest, ALoadFailureIsHandledByItsKindAndTheNextUpdateRetries)
{
    struct Case {
        const char* what;
        std::exception_ptr error;
        bool backToCatalogue;
        bool failedToLoad;
    };
    const QList<Case> cases = {
        { "cancelled", std::make_exception_ptr(ServerApiCancelledException()), false, false },
        { "locked", std::make_exception_ptr(ServerApiDeviceLockedException()), true, false },
        { "missing", std::make_exception_ptr(ServerApiDeviceMissingException()), true, false },
        { "not found", std::make_exception_ptr(ServerApiNotFoundException()), true, false },
        { "timeout", std::make_exception_ptr(ServerApiTimeoutException()), false, true },
        { "other", std::make_exception_ptr(ServerApiException(QStringLiteral("bad answer"))), false, true },
    };
    offer(1, QStringLiteral("Editor"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        api->setFailure(Operation::getFilesetDetails, c.error);
        DesktopFilesetDetailsScreen* page = openDetails(1);
        bvtest::drainEvents();
        if (c.backToCatalogue) {
            EXPECT_EQ(navigator->routeNames(), QStringList { kHomeRouteName });
            continue;
        }
        ASSERT_EQ(shownPage(), page);
        EXPECT_FALSE(page->isLoading());
        EXPECT_FALSE(page->showsProgress());
        EXPECT_EQ(page->showsFailedToLoad(), c.failedToLoad);
        EXPECT_EQ(page->details(), nullptr);
        EXPECT_EQ(page->filesetActions(), nullptr);

        api->clearFailure(Operation::getFilesetDetails);
        api->emitUpdate(ServerUpdate::appList);
        EXPECT_FALSE(page->showsFailedToLoad());
        ASSERT_NE(page->details(), nullptr);
        EXPECT_NE(page->filesetActions(), nullptr);
        navigator->pop();
        bvtest::drainEvents();
    }
}

TEST_F(DetailsScreenTest, WhileALoadRunsTheBodyShowsProgressAndTheTopBarNoActions)
{
    offer(1, QStringLiteral("Editor"));
    api->setDelay(Operation::getFilesetDetails, 100ms);
    DesktopFilesetDetailsScreen* page = openDetails(1);
    EXPECT_TRUE(page->isLoading());
    EXPECT_TRUE(page->showsProgress());
    EXPECT_EQ(page->filesetActions(), nullptr);
    EXPECT_NE(page->backButton(), nullptr);
    delays.advance(100ms);
    EXPECT_FALSE(page->isLoading());
    ASSERT_NE(page->details(), nullptr);
    EXPECT_EQ(page->filesetActions()->label(), QStringLiteral("Install"));
}

TEST_F(DetailsScreenTest, OfTwoOverlappingLoadsTheNewerOneStaysOnScreen)
{
    offer(1, QStringLiteral("Editor"));
    api->setFailure(Operation::getFilesetDetails, ServerApiTimeoutException());
    api->setDelay(Operation::getFilesetDetails, 500ms);
    DesktopFilesetDetailsScreen* page = openDetails(1);
    api->clearFailure(Operation::getFilesetDetails);
    api->setDelay(Operation::getFilesetDetails, 100ms);
    api->emitUpdate(ServerUpdate::appList);

    delays.advance(100ms);
    ASSERT_NE(page->details(), nullptr);
    EXPECT_EQ(page->details()->model().title, QStringLiteral("Editor"));
    // The older load fails last and changes nothing.
    delays.advance(400ms);
    EXPECT_FALSE(page->showsFailedToLoad());
    EXPECT_FALSE(page->isLoading());
    ASSERT_NE(page->details(), nullptr);
    EXPECT_EQ(api->callCount(Operation::getFilesetDetails), 2);
}

TEST_F(DetailsScreenTest, BackEndsThePageItsWaitsAndItsUpdates)
{
    offer(1, QStringLiteral("Editor"));
    api->setDelay(Operation::getFilesetDetails, 100ms);
    DesktopFilesetDetailsScreen* page = openDetails(1);
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    EXPECT_EQ(navigator->routeNames(), QStringList { kHomeRouteName });
    api->emitUpdate(ServerUpdate::appList);
    delays.advance(100ms);
    EXPECT_EQ(api->callCount(Operation::getFilesetDetails), 1);
    EXPECT_EQ(shownMessage(), QString());
}

TEST_F(DetailsScreenTest, TheStatusSectionShowsErrorsTheInstalledBadgeAndUpdates)
{
    enum class Request { none, uninstall };
    struct Case {
        const char* what;
        bool update;
        FilesetStatus status;
        Request before;
        Installability installability;
        QString label;
        QStringList badges;
    };
    const QString status = QStringLiteral("Status");
    const QList<Case> cases = {
        { "update not installed", true, FilesetStatus::notInstalled, Request::none, Installability::installable, status,
          { "Update available" } },
        { "update installed", true, FilesetStatus::installed, Request::none, Installability::installable, status,
          { "Installed" } },
        { "installed app", false, FilesetStatus::installed, Request::none, Installability::installable, status,
          { "Installed" } },
        { "app not installed", false, FilesetStatus::notInstalled, Request::none, Installability::installable, {}, {} },
        { "failed uninstall", false, FilesetStatus::uninstallationError, Request::none, Installability::installable, {},
          {} },
        { "failed install", false, FilesetStatus::installationError, Request::none, Installability::installable,
          status, { "Installation failed" } },
        { "uninstall timed out", false, FilesetStatus::timeout, Request::uninstall, Installability::installable, status,
          { "Uninstallation timeout expired" } },
        { "dependency not installable", false, FilesetStatus::notInstalled, Request::none,
          Installability::dependencyIsNotInstallable, status, { "Fileset has an uninstallable dependency" } },
    };
    qint64 id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kiosk::protocol::KioskFileset& fileset = offer(id, QStringLiteral("Editor"),
                                                       c.before == Request::none ? c.status
                                                                                 : FilesetStatus::installed);
        fileset.update = c.update;
        fileset.installability = c.installability;
        republish();
        if (c.before == Request::uninstall) {
            statusOf(id)->requestUninstallation();
            statusOf(id)->updateStatus(c.status, std::nullopt);
            statusOf(id)->clearReportStatus();
        }
        DesktopFilesetDetailsScreen* page = openDetails(id);
        ASSERT_NE(page->details(), nullptr);
        EXPECT_EQ(page->details()->statusLabel(), c.label);
        EXPECT_EQ(page->details()->badges(), c.badges);
        navigator->pop();
        bvtest::drainEvents();
        ++id;
    }
}

TEST_F(DetailsScreenTest, ReinstallAndTheStoreButtonFollowTheirRules)
{
    struct Case {
        const char* what;
        bool vpp;
        std::optional<QString> store;
        FilesetStatus status;
        QString mainLabel;
        bool reinstall;
        bool appStore;
    };
    const QString store = QStringLiteral("https://apps.example.com/app/id42");
    const QList<Case> cases = {
        { "installed", false, std::nullopt, FilesetStatus::installed, "Uninstall", true, false },
        { "not installed", false, std::nullopt, FilesetStatus::notInstalled, "Install", false, false },
        { "failed install", false, std::nullopt, FilesetStatus::installationError, "Install", true, false },
        { "failed uninstall", false, std::nullopt, FilesetStatus::uninstallationError, "Uninstall", true, false },
        { "vpp installed with store", true, store, FilesetStatus::installed, "Uninstall", false, true },
        { "vpp installed without store", true, std::nullopt, FilesetStatus::installed, "Uninstall", false, false },
        { "vpp store error", true, store, FilesetStatus::appStoreFatalError, "Install", false, true },
    };
    qint64 id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kiosk::protocol::KioskFileset& fileset = offer(id, QStringLiteral("Editor"), c.status);
        fileset.isVpp = c.vpp;
        fileset.kioskInfo.itunesStoreUrl = c.store;
        republish();
        DesktopFilesetDetailsScreen* page = openDetails(id);
        ASSERT_NE(page->filesetActions(), nullptr);
        EXPECT_EQ(page->filesetActions()->label(), c.mainLabel);
        // The details page has no menu beside the main action.
        EXPECT_EQ(page->filesetActions()->action()->splitButton(), nullptr);
        EXPECT_EQ(page->reinstallButton() != nullptr, c.reinstall);
        EXPECT_EQ(page->appStoreButton() != nullptr, c.appStore);
        if (page->appStoreButton()) {
            EXPECT_EQ(page->appStoreButton()->button()->size(), QSize(175, 32));
        }
        navigator->pop();
        bvtest::drainEvents();
        ++id;
    }
}

TEST_F(DetailsScreenTest, TheExtraButtonsPassTheConnectionCheckAndSendWithoutAMessage)
{
    kiosk::protocol::KioskFileset& vpp = offer(1, QStringLiteral("Editor"), FilesetStatus::installed);
    vpp.isVpp = true;
    vpp.kioskInfo.itunesStoreUrl = QStringLiteral("https://apps.example.com/app/id42");
    republish();
    offer(2, QStringLiteral("Reader"), FilesetStatus::installed);

    DesktopFilesetDetailsScreen* page = openDetails(2);
    ASSERT_NE(page->reinstallButton(), nullptr);
    disconnect();
    QTest::mouseClick(page->reinstallButton()->button(), Qt::LeftButton);
    EXPECT_NE(navigator->pageNamed(kConnectionErrorModalRoute), nullptr);
    EXPECT_TRUE(api->reinstalls().isEmpty());
    static_cast<ConnectionErrorModal*>(navigator->pageNamed(kConnectionErrorModalRoute))->close();

    api->setSocketConnected(true);
    QTest::mouseClick(page->reinstallButton()->button(), Qt::LeftButton);
    EXPECT_EQ(api->reinstalls(), QList<qint64> { 2 });
    EXPECT_EQ(shownMessage(), QString());
    // A request that cannot be written says so.
    api->setFailure(Operation::reinstallFileset, ServerApiException(QStringLiteral("Failed to write message")));
    QTest::mouseClick(page->reinstallButton()->button(), Qt::LeftButton);
    EXPECT_EQ(shownMessage(),
              QStringLiteral("Installation of Reader failed. Please try again later or contact your Administrator"));
    closeMessages();
    navigator->pop();
    bvtest::drainEvents();

    page = openDetails(1);
    ASSERT_NE(page->appStoreButton(), nullptr);
    QTest::mouseClick(page->appStoreButton()->button(), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl> { QUrl(QStringLiteral("https://apps.example.com/app/id42")) });
}

TEST_F(DetailsScreenTest, ALongDescriptionIsShownShortWithReadMore)
{
    struct Case {
        const char* what;
        QString description;
        bool isLong;
        bool html;
    };
    const QList<Case> cases = {
        { "1000 characters", QString(1000, QLatin1Char('a')), false, false },
        { "1001 characters", QString(1001, QLatin1Char('a')), true, false },
        { "900 of 5000 in HTML", kiosktest::styledParagraphs(), false, true },
        { "long HTML", QStringLiteral("<p>") + QString(1200, QLatin1Char('b')) + QStringLiteral("</p>"), true, true },
    };
    qint64 id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        offer(id, QStringLiteral("Editor")).kioskInfo.description = c.description;
        republish();
        DesktopFilesetDetailsScreen* page = openDetails(id);
        FilesetDetails* details = page->details();
        ASSERT_NE(details, nullptr);
        ASSERT_NE(details->description(), nullptr);
        EXPECT_EQ(details->description()->showsFullForm(), !c.isLong);
        EXPECT_EQ(details->readMoreButton() != nullptr, c.isLong);
        if (!c.isLong) {
            // The whole text is there.
            ASSERT_NE(details->description()->browser(), nullptr);
            const QString shown = details->description()->browser()->toPlainText();
            EXPECT_EQ(shown.count(c.html ? QLatin1Char('x') : QLatin1Char('a')), c.html ? 900 : 1000);
        } else {
            EXPECT_EQ(details->readMoreButton()->text(), QStringLiteral("Read More"));
            if (c.html) {
                const QString shown = details->description()->browser()->toPlainText();
                EXPECT_TRUE(shown.endsWith(QStringLiteral("...")));
                EXPECT_EQ(shown.count(QLatin1Char('b')), 1000 - 3);
            } else {
                ASSERT_NE(details->description()->clampedText(), nullptr);
                const QStringList lines = details->description()->clampedText()->shownLines();
                EXPECT_LE(lines.size(), 6);
                EXPECT_TRUE(lines.last().endsWith(QStringLiteral("…")));
            }
            QTest::mouseClick(details->readMoreButton(), Qt::LeftButton);
            EXPECT_TRUE(details->isExpanded());
            EXPECT_TRUE(details->description()->showsFullForm());
            EXPECT_EQ(details->readMoreButton()->text(), QStringLiteral("Read Less"));
            QTest::mouseClick(details->readMoreButton(), Qt::LeftButton);
            EXPECT_FALSE(details->description()->showsFullForm());
        }
        navigator->pop();
        bvtest::drainEvents();
        ++id;
    }
}

TEST_F(DetailsScreenTest, AnEmptyDescriptionAndNoFactsShowNoSections)
{
    DesktopFilesetDetailsScreen* page = openWithDescription(QString());
    ASSERT_NE(page->details(), nullptr);
    EXPECT_EQ(page->details()->description(), nullptr);
    EXPECT_EQ(page->details()->readMoreButton(), nullptr);
    EXPECT_EQ(page->details()->information(), nullptr);
}

TEST_F(DetailsScreenTest, TheFactsShowTheDateInTheDefaultLocale)
{
    kiosk::protocol::KioskFileset& fileset = offer(1, QStringLiteral("Editor"));
    fileset.kioskInfo.releaseDate = QStringLiteral("2024-03-05T12:00:00Z");
    fileset.kioskInfo.version = QStringLiteral("4.2.1");
    fileset.kioskInfo.size = kiosk::protocol::KioskInfoSize { 52428800, QStringLiteral("50 MB") };
    offer(2, QStringLiteral("Viewer")).kioskInfo.version = QStringLiteral("1.0");
    republish();

    const QLocale saved;
    for (const auto& [locale, date] : { std::pair { "en_US", "5 Mar 2024" }, std::pair { "de_DE", "5 März 2024" },
                                        std::pair { "fr_FR", "5 mars 2024" } }) {
        SCOPED_TRACE(locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        DesktopFilesetDetailsScreen* page = openDetails(1);
        ASSERT_NE(page->details()->information(), nullptr);
        const QList<InformationFact>& facts = page->details()->information()->items();
        ASSERT_EQ(facts.size(), 3);
        EXPECT_EQ(facts.at(0).label, QStringLiteral("Updated"));
        EXPECT_EQ(facts.at(0).value, QString::fromUtf8(date));
        EXPECT_EQ(facts.at(1).value, QStringLiteral("4.2.1"));
        EXPECT_EQ(facts.at(2).label, QStringLiteral("Size"));
        EXPECT_EQ(facts.at(2).value, QStringLiteral("50 MB"));
        navigator->pop();
        bvtest::drainEvents();
    }
    QLocale::setDefault(saved);

    DesktopFilesetDetailsScreen* page = openDetails(2);
    ASSERT_NE(page->details()->information(), nullptr);
    ASSERT_EQ(page->details()->information()->items().size(), 1);
    EXPECT_EQ(page->details()->information()->items().at(0).label, QStringLiteral("Version"));
}

TEST_F(DetailsScreenTest, OnlyWebLinksOfTheDescriptionOpen)
{
    DesktopFilesetDetailsScreen* page = openWithDescription(
        QStringLiteral("<p><a href=\"https://www.example.com/help\">help</a> <a href=\"ftp://example.com/f\">ftp</a> "
                       "<a href=\"file:///etc/passwd\">file</a></p>"));
    navigator->resize(1024, 700);
    bvtest::drainEvents();
    DescriptionBrowser* browser = page->details()->description()->browser();
    ASSERT_NE(browser, nullptr);
    // A click on each link's text, as the user clicks.
    const auto clickOn = [browser](const QString& text) {
        const QTextCursor found = browser->document()->find(text);
        ASSERT_FALSE(found.isNull()) << text.toStdString();
        QTextCursor middle(browser->document());
        middle.setPosition(found.selectionStart() + 1);
        const QPoint at = browser->cursorRect(middle).center();
        QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at);
    };
    clickOn(QStringLiteral("ftp"));
    clickOn(QStringLiteral("file"));
    bvtest::drainEvents();
    EXPECT_TRUE(opened.isEmpty());
    clickOn(QStringLiteral("help"));
    bvtest::drainEvents();
    EXPECT_EQ(opened, QList<QUrl> { QUrl(QStringLiteral("https://www.example.com/help")) });
}

TEST_F(DetailsScreenTest, PicturesInTheDescriptionAreNeverFetched)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&]() {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++connections;
            socket->deleteLater();
        }
    });
    const QString picture = bvtest::testPath(QStringLiteral("local.png"));
    ASSERT_TRUE(QImage(QSize(40, 40), QImage::Format_ARGB32).save(picture));
    const QUrl remote(QStringLiteral("http://127.0.0.1:%1/x.png").arg(server.serverPort()));
    const QUrl local = QUrl::fromLocalFile(picture);

    DesktopFilesetDetailsScreen* page = openWithDescription(QStringLiteral("<p>Look <img src=\"%1\"> and <img src=\"%2\">"
                                                                           " and <img src=\"x.png\"></p>")
                                                                .arg(remote.toString(), local.toString()));
    DescriptionBrowser* browser = page->details()->description()->browser();
    ASSERT_NE(browser, nullptr);
    bvtest::runEventLoop(200);
    EXPECT_EQ(connections, 0);
    // The document holds the empty picture for each, not the file's.
    for (const QUrl& address : { remote, local }) {
        const QImage image = browser->document()->resource(QTextDocument::ImageResource, address).value<QImage>();
        EXPECT_EQ(image.size(), QSize(1, 1)) << address.toString().toStdString();
    }
}

TEST_F(DetailsScreenTest, TheBannerSaysWhichLinkIsDownWithTheServerWordingWhenNotEnrolled)
{
    const QString server = QStringLiteral(
        "Connection to the server failed. Please check your internet connection or contact your admin.");
    const QString client = QStringLiteral("Connection to the client failed. Please contact your admin.");
    struct Case {
        const char* what;
        bool connected;
        bool enrolled;
        bool socket;
        QString banner;
    };
    const QList<Case> cases = {
        { "all up", true, true, true, {} },
        { "daemon not connected", false, true, true, server },
        { "socket down", true, true, false, client },
        { "not enrolled", true, false, true, server },
        { "not enrolled, socket down", true, false, false, server },
    };
    offer(1, QStringLiteral("Editor"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        api->state().connected = c.connected;
        api->state().enrolled = c.enrolled;
        api->setSocketConnected(c.socket);
        DesktopFilesetDetailsScreen* page = openDetails(1);
        EXPECT_EQ(page->bannerText(), c.banner);
        navigator->pop();
        bvtest::drainEvents();
    }
}

TEST_F(DetailsScreenTest, EachLoadHandsTheItemToTheStatusReport)
{
    offer(1, QStringLiteral("Editor"));
    DesktopFilesetDetailsScreen* page = openDetails(1);
    ASSERT_NE(page->filesetActions(), nullptr);
    QTest::mouseClick(page->filesetActions()->action()->pressTarget(), Qt::LeftButton);
    EXPECT_EQ(shownMessage(), QStringLiteral("Installation successfully requested"));
    closeMessages();

    // The daemon reports the item installed; the next update's load announces it once.
    statusOf(1)->updateStatus(FilesetStatus::installed, std::nullopt);
    api->emitUpdate(ServerUpdate::appList);
    EXPECT_EQ(shownMessage(), QStringLiteral("Editor successfully installed"));
    EXPECT_EQ(page->filesetActions()->label(), QStringLiteral("Uninstall"));
    closeMessages();
    api->emitUpdate(ServerUpdate::appList);
    EXPECT_EQ(shownMessage(), QString());
}

TEST_F(DetailsScreenTest, AnOverlongDescriptionIsCutAndLoggedOnce)
{
    DesktopFilesetDetailsScreen* page = openWithDescription(QString(kMaxDescriptionLength + 10, QLatin1Char('z')));
    ASSERT_NE(page->model(), std::nullopt);
    EXPECT_EQ(page->model()->description.size(), kMaxDescriptionLength);
    api->emitUpdate(ServerUpdate::appList);
    EXPECT_EQ(page->model()->description.size(), kMaxDescriptionLength);
    int warnings = 0;
    for (const QString& line : log->lines())
        warnings += line.contains(QStringLiteral("was cut")) ? 1 : 0;
    EXPECT_EQ(warnings, 1);
}

TEST_F(DetailsScreenTest, ScreenshotOfAPageWithALongHtmlDescription)
{
    QString description = QStringLiteral("<h3>What it does</h3><p style=\"font-family:Helvetica; color:#333;\">");
    for (int i = 0; i < 14; ++i)
        description += QStringLiteral("The suite brings a word processor, a spreadsheet and a presentation tool. ");
    description += QStringLiteral("</p><ul><li>Opens every common document format</li><li>Works offline</li></ul>"
                                  "<p>See <a href=\"https://www.example.com/suite\">the handbook</a>.</p>");
    kiosk::protocol::KioskFileset& fileset = offer(1, QStringLiteral("Office Suite"), FilesetStatus::installed);
    fileset.kioskInfo.description = description;
    fileset.kioskInfo.publisher = QStringLiteral("Example Software");
    fileset.kioskInfo.version = QStringLiteral("7.5");
    fileset.kioskInfo.size = kiosk::protocol::KioskInfoSize { 734003200, QStringLiteral("700 MB") };
    fileset.kioskInfo.releaseDate = QStringLiteral("2024-03-05T12:00:00Z");
    fileset.rebootMode = kiosk::protocol::KioskFilesetRebootMode::soft;
    republish();
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    DesktopFilesetDetailsScreen* page = openDetails(1);
    ASSERT_NE(page->details(), nullptr);
    ASSERT_NE(page->details()->readMoreButton(), nullptr);
    bvtest::drainEvents();
    const QSize saved = bvtest::saveScreenshot(*page, QStringLiteral("kiosk-fileset-details"));
    EXPECT_EQ(saved, page->size());
    EXPECT_FALSE(saved.isEmpty());
}

// At both screen sizes the boxes of the page keep clear of its scrollbar, and its Back button is
// the one every page has.
TEST_F(DetailsScreenTest, TheBoxesStayClearOfTheScrollbarAtBothScreenSizes)
{
    QString description;
    for (int i = 0; i < 30; ++i)
        description += QStringLiteral("A paragraph long enough to make the page scroll on a small screen. ");
    kiosk::protocol::KioskFileset& fileset = offer(1, QStringLiteral("Office Suite"), FilesetStatus::installed);
    fileset.kioskInfo.description = description;
    fileset.kioskInfo.publisher = QStringLiteral("Example Software");
    fileset.kioskInfo.version = QStringLiteral("7.5");
    fileset.kioskInfo.size = kiosk::protocol::KioskInfoSize { 734003200, QStringLiteral("700 MB") };
    fileset.kioskInfo.releaseDate = QStringLiteral("2024-03-05T12:00:00Z");
    republish();
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    DesktopFilesetDetailsScreen* page = openDetails(1);
    ASSERT_NE(page->details(), nullptr);
    ASSERT_NE(page->details()->readMoreButton(), nullptr);
    QTest::mouseClick(page->details()->readMoreButton(), Qt::LeftButton);
    QTemporaryDir folder;
    for (const QSize size : kiosktest::kPageSizes) {
        SCOPED_TRACE(size.width());
        navigator->resize(size);
        bvtest::drainEvents();
        QScrollArea* scroll = page->details();
        QList<QWidget*> boxes;
        for (QWidget* box : scroll->widget()->findChildren<ElevatedBox*>())
            boxes.append(box);
        for (QWidget* box : scroll->widget()->findChildren<BorderedBox*>())
            boxes.append(box);
        ASSERT_FALSE(boxes.isEmpty());
        kiosktest::expectClearOfScrollbar(*scroll, boxes);
        if (size.height() <= 600) {
            EXPECT_TRUE(scroll->verticalScrollBar()->isVisible()) << "the small screen scrolls";
        }
        const QString name = kiosktest::sizedName(QStringLiteral("kiosk-details"), size);
        EXPECT_EQ(bvtest::saveScreenshotIn(*navigator, folder.path(), name), size);
    }
    EXPECT_NE(dynamic_cast<BackButton*>(page->backButton()), nullptr);
}

} // namespace
