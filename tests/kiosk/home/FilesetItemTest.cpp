#include "kiosk/home/FilesetItem.h"
#include "kiosk/home/FilesetsList.h"

#include "kiosk/filesets/FilesetAction.h"
#include "kiosk/filesets/FilesetActions.h"

#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/ThemeScope.h"
#include "tests/kiosk/widgets/WidgetFixture.h"

#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kiosk;

namespace {

FilesetModel model(qint64 id, FilesetStatus status = FilesetStatus::notInstalled, FilesetType type = FilesetType::app)
{
    FilesetModel item;
    item.filesetRevisionId = id;
    item.title = QStringLiteral("Item %1").arg(id);
    item.type = type;
    item.statusModel = std::make_shared<FilesetInstallationStatusModel>();
    item.statusModel->updateStatus(status, std::nullopt);
    return item;
}

class FilesetItemTest : public kiosktest::WidgetFixture {
protected:
    FilesetItem* card(const FilesetModel& item)
    {
        auto* made = new FilesetItem(
            item, [this](const FilesetModel& opened) { this->opened.append(opened.filesetRevisionId); }, {}, home);
        made->resize(400, made->sizeHint().height());
        made->show();
        return made;
    }

    QList<qint64> opened;
};

TEST_F(FilesetItemTest, BadgesAndTheBorderFollowTheItem)
{
    const QColor primary = themeOf(home).colorScheme.primary;
    struct Case {
        const char* what;
        FilesetType type;
        FilesetStatus status;
        bool updateAvailable;
        std::optional<FilesetRebootMode> reboot;
        bool updateBadge;
        bool highlighted;
        QString rebootAsset;
    };
    const QList<Case> cases = {
        { "plain app", FilesetType::app, FilesetStatus::notInstalled, false, std::nullopt, false, false, {} },
        { "update not installed", FilesetType::update, FilesetStatus::notInstalled, false, FilesetRebootMode::none,
          true, true, {} },
        { "update pending", FilesetType::update, FilesetStatus::pendingInstallation, false, std::nullopt, true, true,
          {} },
        { "installed update", FilesetType::update, FilesetStatus::installed, false, std::nullopt, false, false, {} },
        { "installed update with a newer one", FilesetType::update, FilesetStatus::installed, true, std::nullopt,
          true, false, {} },
        { "app with an update available", FilesetType::app, FilesetStatus::installed, true, FilesetRebootMode::soft,
          true, false, assets::kRebootSoftIcon },
        { "hard reboot", FilesetType::profile, FilesetStatus::notInstalled, false, FilesetRebootMode::hard, false,
          false, assets::kRebootHardIcon },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilesetModel item = model(1, c.status, c.type);
        item.updateAvailable = c.updateAvailable;
        item.rebootMode = c.reboot;
        FilesetItem* made = card(item);
        EXPECT_EQ(made->updateBadge() != nullptr, c.updateBadge);
        if (made->updateBadge()) {
            EXPECT_EQ(FilesetItem::badgeTooltip(made->updateBadge()), "Update available");
        }
        EXPECT_EQ(FilesetItem::badgeAsset(made->rebootBadge()), c.rebootAsset);
        if (c.reboot == FilesetRebootMode::hard) {
            EXPECT_EQ(FilesetItem::badgeTooltip(made->rebootBadge()), "Device will restart during installation");
        } else if (c.reboot == FilesetRebootMode::soft) {
            EXPECT_EQ(FilesetItem::badgeTooltip(made->rebootBadge()),
                      "This installation requires a restart of the device");
        }
        const QColor border = made->borderColor();
        if (c.highlighted) {
            EXPECT_EQ(border.rgb(), primary.rgb());
            EXPECT_NEAR(border.alphaF(), 0.2, 0.01);
        } else {
            EXPECT_EQ(border, themeOf(home).customColors.mutedGrey);
        }
        delete made;
    }
}

TEST_F(FilesetItemTest, TheProblemBadgeTellsDependenciesApartFromErrors)
{
    struct Case {
        const char* what;
        FilesetStatus status;
        std::optional<FilesetInstallability> installability;
        std::optional<FilesetInstallability> uninstallability;
        QString asset;
        QString tooltip;
    };
    const QList<Case> cases = {
        { "no problem", FilesetStatus::installed, FilesetInstallability::installed,
          FilesetInstallability::uninstallable, {}, {} },
        { "install error", FilesetStatus::installationError, std::nullopt, std::nullopt, assets::kWarningIcon,
          "Installation failed" },
        // The dependency wins over the error status.
        { "dependency and error", FilesetStatus::installationError, FilesetInstallability::dependencyIsNotInstallable,
          std::nullopt, assets::kInformationBadgeIcon, "Fileset has an uninstallable dependency" },
        { "dependent installed", FilesetStatus::installed, std::nullopt, FilesetInstallability::dependentIsInstalled,
          assets::kInformationBadgeIcon, "Dependent fileset is still installed" },
        // A failed uninstallation is no installation error.
        { "uninstall error", FilesetStatus::uninstallationError, std::nullopt, std::nullopt, {}, {} },
        { "store licences", FilesetStatus::appStoreNotEnoughLicenses, std::nullopt, std::nullopt, assets::kWarningIcon,
          "Not enough licenses." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilesetModel item = model(1, c.status);
        item.installability = c.installability;
        item.uninstallability = c.uninstallability;
        FilesetItem* made = card(item);
        EXPECT_EQ(FilesetItem::badgeAsset(made->problemBadge()), c.asset);
        EXPECT_EQ(FilesetItem::badgeTooltip(made->problemBadge()), c.tooltip);
        delete made;
    }
}

TEST_F(FilesetItemTest, TheDescriptionIsTheHtmlsTextAndOnlyAnEmptyOneSaysSo)
{
    FilesetModel item = model(1);
    item.description = QStringLiteral("<p>Installs <b>two</b> files &amp; a folder.</p>");
    item.categoryName = QStringLiteral("Tools");
    FilesetItem* described = card(item);
    EXPECT_EQ(described->descriptionText(), "Installs two files & a folder.");
    EXPECT_FALSE(described->showsNoDescription());
    EXPECT_EQ(described->titleText(), "Item 1");
    EXPECT_EQ(described->categoryText(), "Tools");

    item.description = QStringLiteral("<div><br></div>");
    FilesetItem* markupOnly = card(item);
    EXPECT_FALSE(markupOnly->showsNoDescription());
    EXPECT_EQ(markupOnly->descriptionText().trimmed(), QString());

    item.description.clear();
    FilesetItem* empty = card(item);
    EXPECT_TRUE(empty->showsNoDescription());
    EXPECT_EQ(empty->descriptionText(), "No Description");

    EXPECT_EQ(convertHtmlToPlainString(QString()), QString());
    EXPECT_EQ(convertHtmlToPlainString(QStringLiteral("plain text")), "plain text");
}

// A description names a FIFO as its style sheet and picture: the card's text is made without
// opening it. A reader that opened it would wait for a writer; the watcher plays that writer,
// so a wrong opening ends the test instead of freezing it, and is seen.
TEST_F(FilesetItemTest, TheDescriptionOpensNoFileItNames)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray fifo = QFile::encodeName(folder.filePath(QStringLiteral("style.fifo")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    std::atomic<bool> done { false };
    std::atomic<bool> opened { false };
    std::thread watcher([&]() {
        while (!done) {
            // Opens only while a reader holds the FIFO open.
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                opened = true;
                ::close(fd);
            }
            std::this_thread::yield();
        }
    });

    FilesetModel item = model(1);
    const QString path = QString::fromLocal8Bit(fifo);
    item.description = QStringLiteral("<html><head><link rel=\"stylesheet\" href=\"%1\"></head>"
                                      "<body><img src=\"%1\"><p>Text</p></body></html>")
                           .arg(path);
    const QString text = convertHtmlToPlainString(item.description);
    FilesetItem* described = card(item);
    done = true;
    watcher.join();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(text.contains(QStringLiteral("Text")));
    EXPECT_TRUE(described->descriptionText().contains(QStringLiteral("Text")));
}

TEST_F(FilesetItemTest, ATapOpensTheDetailsAndHoveringShades)
{
    FilesetItem* made = card(model(7));
    QTest::mouseClick(made, Qt::LeftButton, {}, QPoint(made->width() - 4, made->height() - 4));
    EXPECT_EQ(opened, QList<qint64>({ 7 }));

    // A press that leaves the card before its release is no tap.
    QTest::mousePress(made, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseRelease(made, Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_EQ(opened.size(), 1);

    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(made, &enter);
    EXPECT_TRUE(made->isHovered());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(made, &leave);
    EXPECT_FALSE(made->isHovered());
}

TEST_F(FilesetItemTest, ATapOnAButtonNeverOpensTheDetailsEnabledOrNot)
{
    FilesetModel item = model(3);
    item.installability = FilesetInstallability::installable;
    FilesetItem* made = card(item);
    ASSERT_NE(made->actions(), nullptr);
    EXPECT_EQ(made->actions()->objectName(), "action-3");
    QPushButton* install = made->actions()->action()->pressTarget();
    ASSERT_TRUE(install->isEnabled());
    QTest::mouseClick(install, Qt::LeftButton);
    EXPECT_TRUE(kiosktest::waitFor(kiosk::readyFuture()));
    bvtest::runEventLoop(10);
    EXPECT_EQ(api->installs(), QList<qint64>({ 3 }));
    EXPECT_TRUE(opened.isEmpty());

    // Requested: the button is disabled, and a tap on it goes nowhere.
    made->setItem(item);
    item.statusModel->requestInstallation();
    made->setItem(item);
    QPushButton* requested = made->actions()->action()->pressTarget();
    ASSERT_FALSE(requested->isEnabled());
    // Where the user taps: on the card, at the button's place.
    const auto centreOf = [made](QWidget* button) { return button->mapTo(made, button->rect().center()); };
    ASSERT_EQ(made->childAt(centreOf(requested)), requested);
    QTest::mouseClick(made->window()->windowHandle(), Qt::LeftButton, {},
                      requested->mapTo(made->window(), requested->rect().center()));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(api->installs().size(), 1);

    // Uninstalling: a single disabled button.
    item.statusModel->updateStatus(FilesetStatus::installed, std::nullopt);
    item.statusModel->requestUninstallation();
    made->setItem(item);
    ASSERT_EQ(made->actions()->action()->splitButton(), nullptr);
    QPushButton* uninstalling = made->actions()->action()->pressTarget();
    ASSERT_FALSE(uninstalling->isEnabled());
    QTest::mouseClick(made->window()->windowHandle(), Qt::LeftButton, {},
                      uninstalling->mapTo(made->window(), uninstalling->rect().center()));
    EXPECT_TRUE(opened.isEmpty());

    // The rest of the card still opens the details.
    QTest::mouseClick(made->window()->windowHandle(), Qt::LeftButton, {},
                      made->mapTo(made->window(), QPoint(8, made->height() - 8)));
    EXPECT_EQ(opened, QList<qint64>({ 3 }));
}

class FilesetsListTest : public kiosktest::WidgetFixture { };

TEST_F(FilesetsListTest, TheGridSwitchesColumnsAtItsWidthsAndIsAtMost1668Wide)
{
    QList<FilesetModel> items;
    for (qint64 id = 1; id <= 9; ++id)
        items.append(model(id));
    auto* list = new FilesetsList({}, {}, home);
    list->setItems(items, false);
    list->show();
    const QList<std::pair<int, int>> widths = {
        { 767, 1 }, { 768, 2 }, { 1023, 2 }, { 1024, 3 }, { 1663, 3 }, { 1664, 4 }, { 2400, 4 },
    };
    for (const auto& [width, columns] : widths) {
        SCOPED_TRACE(width);
        list->scrollArea()->viewport()->setFixedWidth(width);
        list->resize(width + list->scrollArea()->verticalScrollBar()->sizeHint().width() + 4, 600);
        bvtest::runEventLoop(10);
        ASSERT_EQ(list->scrollArea()->viewport()->width(), width);
        EXPECT_EQ(list->columnCount(), columns);
        EXPECT_EQ(list->gridWidth(), std::min(width, width >= 1664 ? 1668 : width));
        // Cards of a row sit side by side, 16 apart, inside the grid, which is centred.
        FilesetItem* first = list->showCard(1);
        ASSERT_NE(first, nullptr);
        const int left = (width - list->gridWidth()) / 2;
        EXPECT_EQ(first->geometry().left(), left);
        if (columns > 1) {
            FilesetItem* second = list->showCard(2);
            EXPECT_EQ(second->geometry().left(), first->geometry().right() + 1 + FilesetsList::kSpacing);
            EXPECT_EQ(second->geometry().top(), first->geometry().top());
        }
        const int lastInRow = columns;
        FilesetItem* end = list->showCard(lastInRow);
        EXPECT_LE(end->geometry().right() + 1, left + list->gridWidth() - FilesetsList::kRightSpace);
    }
}

TEST_F(FilesetsListTest, CardsAreMadeAsTheyComeIntoViewAndKeptAcrossRedraws)
{
    QList<FilesetModel> items;
    for (qint64 id = 1; id <= 400; ++id)
        items.append(model(id));
    auto* list = new FilesetsList({}, {}, home);
    list->resize(900, 600);
    list->show();
    list->setItems(items, false);
    bvtest::runEventLoop(10);
    EXPECT_NE(list->cardOf(1), nullptr);
    EXPECT_EQ(list->cardOf(400), nullptr);

    FilesetItem* last = list->showCard(400);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(list->scrollArea()->viewport()->rect().intersects(
        QRect(last->mapTo(list->scrollArea()->viewport(), QPoint(0, 0)), last->size())));

    // A redraw with a fresh copy keeps the card; an item no longer listed loses its card.
    QList<FilesetModel> fewer = items.mid(1);
    list->setItems(fewer, false);
    EXPECT_EQ(list->cardOf(400), last);
    EXPECT_EQ(list->cardOf(1), nullptr);

    list->setItems({}, false);
    EXPECT_TRUE(list->isShowingEmptyResult());
    list->setItems(items, true);
    EXPECT_TRUE(list->isShowingProgress());
}

} // namespace
