#include "kiosk/information/DesktopInformationScreen.h"
#include "kiosk/information/InformationSections.h"
#include "kiosk/information/InformationWidgets.h"
#include "kiosk/information/OpenDesktopInformation.h"
#include "kiosk/information/VerifyButton.h"
#include "kiosk/widgets/ConnectionCheck.h"
#include "kiosk/widgets/Messages.h"
#include "kiosk/widgets/TextWidgets.h"
#include "tests/kiosk/ScreenFixture.h"
#include "kiosk/widgets/BackButton.h"
#include "tests/kiosk/PageGeometry.h"
#include "tests/support/Screenshot.h"

#include <QPointer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTest>

using namespace kiosk;
using Operation = bvtest::FakeServerApi::Operation;
using namespace std::chrono_literals;

namespace {

DesktopInformationModel sampleDevice()
{
    DesktopInformationModel model;
    model.boosters = { QStringLiteral("booster1.example.com:6972"), QStringLiteral("booster2.example.com:6972") };
    model.server = QStringLiteral("brevane.example.com:6970");
    model.clientName = QStringLiteral("Design-MacBook");
    model.currentStatus = QStringLiteral("Idle");
    model.connectedToServer = true;
    model.updatesFound = true;
    model.lastConnected = QDateTime(QDate(2024, 3, 5), QTime(14, 3, 9));
    model.ipAddresses = { { QStringLiteral("192.168.1.20"), QStringLiteral("Wi-Fi") },
                          { QStringLiteral("10.0.0.7"), QStringLiteral("Ethernet") },
                          { QStringLiteral("172.16.4.2"), QStringLiteral("Thunderbolt Bridge") } };
    model.version = QStringLiteral("7.4.0 (Rev. 12)");
    model.platform = QStringLiteral("macOS 14.4");
    model.modelNumber = 3162;
    model.tickleInterval = 120;
    model.fileCheckInterval = 86400;
    return model;
}

InformationScreenModel sampleOrganization()
{
    InformationScreenModel model;
    model.organizationName = QStringLiteral("Acme Design Studios");
    model.organizationShortName = QStringLiteral("ACME");
    model.organizationAddress = QStringLiteral("1 Harbour Street\n8000 Zurich");
    model.organizationEmail = QStringLiteral("it@acme.example");
    model.organizationPhone = QStringLiteral("+41 44 000 00 00");
    return model;
}

// The value of the table line with that label.
QString valueOf(const QList<InformationItem>& items, const QString& label)
{
    for (const InformationItem& item : items) {
        if (item.label == label)
            return item.value;
    }
    return QStringLiteral("<none>");
}

// The first widget of the kind below the root (these kinds have no meta-object of their own).
template <typename T>
T* findWidget(const QObject* root)
{
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<T*>(widget))
            return found;
    }
    return nullptr;
}

QString rowValue(const DesktopInformationTable* table, const QString& label)
{
    for (const DesktopInformationTableRow* row : table->rows()) {
        if (row->label() == label)
            return row->values().join(QLatin1Char('|'));
    }
    return QStringLiteral("<none>");
}

class DesktopInformationScreenTest : public kiosktest::ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        api->setDesktopInformation(sampleDevice());
        api->setGeneralInformation(sampleOrganization());
    }

    DesktopInformationScreen* open()
    {
        page = qobject_cast<DesktopInformationScreen*>(openDesktopInformationScreen(home));
        return page;
    }
    // Opened and past its first refresh.
    DesktopInformationScreen* openShown()
    {
        open();
        delays.advance(DesktopInformationScreen::kRefreshPeriod);
        return page;
    }

    QPointer<DesktopInformationScreen> page;
};

TEST_F(DesktopInformationScreenTest, DeviceLinesShowIntervalsModelAndArchivedState)
{
    struct Case {
        qint64 fileCheck;
        qint64 tickle;
        bool archived;
        QString fileCheckText;
        QString tickleText;
        QString modelText;
    };
    const QList<Case> cases = {
        { 86400, 120, false, QStringLiteral("1440 min"), QStringLiteral("120 s"), QStringLiteral("3162") },
        { 90, 5, false, QStringLiteral("1 min"), QStringLiteral("5 s"), QStringLiteral("3162") },
        { 59, 0, true, QStringLiteral("0 min"), QStringLiteral("0 s"), QStringLiteral("Client is archived.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileCheck);
        DesktopInformationModel model = sampleDevice();
        model.fileCheckInterval = c.fileCheck;
        model.tickleInterval = c.tickle;
        model.isArchived = c.archived;
        const QList<InformationItem> items = _getDeviceSectionData(model, home);
        EXPECT_EQ(valueOf(items, QStringLiteral("File Check Interval")), c.fileCheckText);
        EXPECT_EQ(valueOf(items, QStringLiteral("Tickle Interval")), c.tickleText);
        EXPECT_EQ(valueOf(items, QStringLiteral("Model Version")), c.modelText);
    }
    const QList<InformationItem> items = _getDeviceSectionData(sampleDevice(), home);
    QStringList labels;
    for (const InformationItem& item : items)
        labels.append(item.label);
    EXPECT_EQ(labels, QStringList({ "Name", "Address", "", "", "Client Version", "Platform", "Model Version",
                                    "Tickle Interval", "File Check Interval" }));
}

TEST_F(DesktopInformationScreenTest, ThreeAddressesShareOneLabelWithTheirInterfacesInAThirdColumn)
{
    auto* table = new DesktopInformationTable(QStringLiteral("assets/icons/information.svg"),
                                              QStringLiteral("Device Information"),
                                              _getDeviceSectionData(sampleDevice(), home), home);
    ASSERT_EQ(table->rows().size(), 7);
    const DesktopInformationTableRow* addresses = table->rows().at(1);
    EXPECT_EQ(addresses->label(), QStringLiteral("Address"));
    EXPECT_EQ(addresses->values(), QStringList({ "192.168.1.20", "10.0.0.7", "172.16.4.2" }));
    EXPECT_TRUE(addresses->hasDetailColumn());
    EXPECT_EQ(addresses->details(), QStringList({ "Wi-Fi", "Ethernet", "Thunderbolt Bridge" }));
    // Only that group has the third column; rows alternate their tint.
    EXPECT_FALSE(table->rows().at(0)->hasDetailColumn());
    EXPECT_TRUE(table->rows().at(0)->isTinted());
    EXPECT_FALSE(addresses->isTinted());
    EXPECT_TRUE(table->rows().at(2)->isTinted());
}

TEST_F(DesktopInformationScreenTest, ServerLinesFollowTheDaemonsLinkAndTheKiosksConnection)
{
    struct Case {
        bool kioskConnected;
        bool toServer;
        bool updates;
        QString status;
        QString connection;
    };
    const QList<Case> cases = {
        { true, true, true, QStringLiteral("Idle"), QStringLiteral("Connected (updates found)") },
        { true, true, false, QStringLiteral("Idle"), QStringLiteral("Connected (no updates)") },
        { true, false, true, QStringLiteral("Idle"), QStringLiteral("Not connected") },
        { false, true, true, QStringLiteral("Not connected"), QStringLiteral("Not connected") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kioskConnected << c.toServer << c.updates);
        DesktopInformationModel model = sampleDevice();
        model.connectedToServer = c.toServer;
        model.updatesFound = c.updates;
        const QList<InformationItem> items = _getServerSectionData(model, c.kioskConnected, home);
        EXPECT_EQ(valueOf(items, QStringLiteral("Status")), c.status);
        EXPECT_EQ(valueOf(items, QStringLiteral("Server Connection")), c.connection);
        EXPECT_EQ(valueOf(items, QStringLiteral("SSL")), QStringLiteral("Enabled"));
        EXPECT_EQ(valueOf(items, QStringLiteral("Brevane Server")), QStringLiteral("brevane.example.com:6970"));
    }
    DesktopInformationModel never = sampleDevice();
    never.lastConnected.reset();
    EXPECT_EQ(valueOf(_getServerSectionData(never, true, home), QStringLiteral("Last Successful Connection")), QString());

    const QDateTime time(QDate(2024, 3, 5), QTime(14, 3, 9));
    EXPECT_EQ(formatConnectionTime(time, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("Mar 5, 2024 14:03:09"));
    EXPECT_EQ(formatConnectionTime(time, QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("5. März 2024 14:03:09"));
    EXPECT_EQ(formatConnectionTime(time, QLocale(QLocale::French, QLocale::France)),
              QStringLiteral("5 mars 2024 14:03:09"));
}

TEST_F(DesktopInformationScreenTest, BoostersAndOrganisationShowWhatIsThere)
{
    EXPECT_EQ((new DesktopBoosters({}, home))->lines(),
              QStringList({ "Boosters are not configured for this client" }));
    EXPECT_EQ((new DesktopBoosters({ QStringLiteral("a.example:1"), QStringLiteral("b.example:2") }, home))->lines(),
              QStringList({ "1. a.example:1", "2. b.example:2" }));

    auto* full = new DesktopCompanyInformation(sampleOrganization(), home);
    EXPECT_EQ(full->nameLine(), QStringLiteral("Acme Design Studios (ACME)"));
    EXPECT_FALSE(full->phoneLink()->isHidden());

    InformationScreenModel plain = sampleOrganization();
    plain.organizationShortName.clear();
    plain.organizationPhone.clear();
    auto* partial = new DesktopCompanyInformation(plain, home);
    EXPECT_EQ(partial->nameLine(), QStringLiteral("Acme Design Studios"));
    EXPECT_TRUE(partial->phoneLink()->isHidden());
    EXPECT_FALSE(partial->emailLink()->isHidden());

    auto* none = new DesktopCompanyInformation(InformationScreenModel(), home);
    EXPECT_TRUE(none->showsNoInformation());
    EXPECT_NE(none->findChild<QLabel*>(QStringLiteral("InformationBoxEmptyText")), nullptr);
    EXPECT_EQ(none->findChild<QLabel*>(QStringLiteral("InformationBoxEmptyText"))->text(),
              QStringLiteral("No company information available"));
}

TEST_F(DesktopInformationScreenTest, ContactLinksKeepTheirSchemeWhateverTheServerText)
{
    struct Case {
        QString scheme;
        QString text;
    };
    const QList<Case> cases = {
        { QStringLiteral("tel"), QStringLiteral("1;x=y") },
        { QStringLiteral("tel"), QStringLiteral("javascript:alert(1)") },
        { QStringLiteral("tel"), QStringLiteral("+41 44 000 00 00") },
        { QStringLiteral("mailto"), QStringLiteral("it@acme.example?cc=all@acme.example#x") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        opened.clear();
        auto* link = new LinkRowItem(QStringLiteral("assets/icons/phone.svg"), c.text, c.scheme, home);
        link->show();
        QTest::mouseClick(link, Qt::LeftButton);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.constFirst().scheme(), c.scheme);
        EXPECT_EQ(opened.constFirst().path(), c.text);
        EXPECT_TRUE(opened.constFirst().query().isEmpty());
    }
}

TEST_F(DesktopInformationScreenTest, TheFirstRefreshComesAfterTwoSecondsAndFillsThePage)
{
    open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(navigator->currentRouteName(), kDesktopInformationRoute);
    EXPECT_EQ(api->callCount(Operation::getGeneralInformation), 1);
    EXPECT_EQ(api->callCount(Operation::getDesktopGeneralInformation), 0);
    EXPECT_TRUE(page->isLoading());
    EXPECT_EQ(page->verifyButton(), nullptr);
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("DesktopInformationLoading")), nullptr);

    delays.advance(2s);
    EXPECT_EQ(api->callCount(Operation::getDesktopGeneralInformation), 1);
    EXPECT_FALSE(page->isLoading());
    ASSERT_NE(page->deviceTable(), nullptr);
    EXPECT_EQ(rowValue(page->deviceTable(), QStringLiteral("Name")), QStringLiteral("Design-MacBook"));
    EXPECT_EQ(rowValue(page->serverTable(), QStringLiteral("Status")), QStringLiteral("Idle"));
    EXPECT_EQ(page->companyInformation()->nameLine(), QStringLiteral("Acme Design Studios (ACME)"));
    EXPECT_EQ(page->boosters()->lines().size(), 2);
    ASSERT_NE(page->verifyButton(), nullptr);
    EXPECT_EQ(page->verifyButton()->text(), QStringLiteral("Verify Device"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("AppVersion"))->text(), QStringLiteral("App Version: 3.1.4"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("BuildNumber"))->text(),
              QStringLiteral("Build Number: 0badc0de"));
}

TEST_F(DesktopInformationScreenTest, ASlowDaemonIsAwaitedWithoutASecondRequestAndItsAnswerShows)
{
    api->setDelay(Operation::getDesktopGeneralInformation, 5s);
    open();
    delays.advance(2s);
    EXPECT_EQ(api->callCount(Operation::getDesktopGeneralInformation), 1);
    // The ticks at 4 s and 6 s find the request still running.
    delays.advance(4s);
    EXPECT_EQ(api->callCount(Operation::getDesktopGeneralInformation), 1);
    EXPECT_TRUE(page->isLoading());
    delays.advance(1s);
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(rowValue(page->deviceTable(), QStringLiteral("Name")), QStringLiteral("Design-MacBook"));
    // The next tick asks again.
    delays.advance(1s);
    EXPECT_EQ(api->callCount(Operation::getDesktopGeneralInformation), 2);
}

TEST_F(DesktopInformationScreenTest, WithTheSocketDownTheLastDataStaysAndTheStatusRowsSayNotConnected)
{
    openShown();
    ASSERT_NE(page->deviceTable(), nullptr);
    EXPECT_EQ(findWidget<NoConnectionMessage>(page), nullptr);

    api->setSocketConnected(false);
    api->emitUpdate(ServerUpdate::appList);
    delays.advance(2s);
    ASSERT_NE(page->deviceTable(), nullptr);
    EXPECT_EQ(rowValue(page->deviceTable(), QStringLiteral("Name")), QStringLiteral("Design-MacBook"));
    EXPECT_EQ(rowValue(page->serverTable(), QStringLiteral("Status")), QStringLiteral("Not connected"));
    EXPECT_EQ(rowValue(page->serverTable(), QStringLiteral("Server Connection")), QStringLiteral("Not connected"));
    auto* banner = findWidget<NoConnectionMessage>(page);
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text(), QStringLiteral("Connection to the client failed. Please contact your admin."));

    // A device that is not enrolled gets the server wording.
    api->setSocketConnected(true);
    api->state().enrolled = false;
    api->emitUpdate(ServerUpdate::appList);
    banner = findWidget<NoConnectionMessage>(page);
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->text().startsWith(QStringLiteral("Connection to the server failed.")));
}

TEST_F(DesktopInformationScreenTest, AFailedRefreshShowsTheLoadErrorUntilTheNextSucceeds)
{
    openShown();
    api->setFailure(Operation::getDesktopGeneralInformation, ServerApiTimeoutException());
    delays.advance(2s);
    EXPECT_EQ(page->loadError(), ApiErrorMessage::failedToFetchData);
    EXPECT_NE(findWidget<FailedToLoadData>(page), nullptr);
    EXPECT_EQ(page->deviceTable(), nullptr);
    EXPECT_EQ(page->verifyButton(), nullptr);

    api->clearFailure(Operation::getDesktopGeneralInformation);
    delays.advance(2s);
    EXPECT_FALSE(page->loadError().has_value());
    EXPECT_NE(page->deviceTable(), nullptr);
    EXPECT_EQ(findWidget<FailedToLoadData>(page), nullptr);
}

TEST_F(DesktopInformationScreenTest, AMissingOrganisationIsAskedForAgainOnTheNextCatalogueUpdate)
{
    api->setFailure(Operation::getGeneralInformation, ServerApiException(QStringLiteral("no server")));
    open();
    delays.advance(2s);
    EXPECT_TRUE(page->isLoading());
    api->clearFailure(Operation::getGeneralInformation);
    api->emitUpdate(ServerUpdate::appList);
    EXPECT_EQ(api->callCount(Operation::getGeneralInformation), 2);
    EXPECT_FALSE(page->isLoading());
    // Once there, updates ask no more.
    api->emitUpdate(ServerUpdate::appList);
    EXPECT_EQ(api->callCount(Operation::getGeneralInformation), 2);
}

TEST_F(DesktopInformationScreenTest, ALockedDeviceSendsTheUserBackToTheCatalogue)
{
    open();
    api->setFailure(Operation::getDesktopGeneralInformation, ServerApiDeviceMissingException());
    delays.advance(2s);
    EXPECT_EQ(navigator->currentRouteName(), kHomeRouteName);
}

TEST_F(DesktopInformationScreenTest, BackEndsTheRefreshesAndDropsALateAnswer)
{
    api->setDelay(Operation::getDesktopGeneralInformation, 5s);
    open();
    delays.advance(2s);
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("DesktopInformationBack")), Qt::LeftButton);
    EXPECT_EQ(navigator->currentRouteName(), kHomeRouteName);
    delays.advance(10s);
    EXPECT_EQ(api->callCount(Operation::getDesktopGeneralInformation), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page, nullptr);
}

TEST_F(DesktopInformationScreenTest, VerifySaysWhatBecameOfTheRequest)
{
    openShown();
    VerifyButton* button = page->verifyButton();
    ASSERT_NE(button, nullptr);

    // A failed send leaves the button ready for another try.
    api->setFailure(Operation::verifyDevice, ServerApiException(QStringLiteral("Failed to write message to bvcld")));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(api->verifyCount(), 1);
    EXPECT_EQ(button->status(), VerificationStatus::notSent);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(snackText(), QStringLiteral("Verification Failed"));
    closeSnack();

    // While pending the button reads so; once sent it stays accepted and disabled.
    api->clearFailure(Operation::verifyDevice);
    api->setDelay(Operation::verifyDevice, 1s);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->status(), VerificationStatus::pending);
    EXPECT_EQ(button->text(), QStringLiteral("Verify Request Pending"));
    EXPECT_FALSE(button->isEnabled());
    delays.advance(1s);
    EXPECT_EQ(button->status(), VerificationStatus::sentSuccess);
    EXPECT_EQ(button->text(), QStringLiteral("Verify Request Accepted"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(snackText(), QStringLiteral("Verification sent successfully"));
    delays.advance(4s);
    EXPECT_EQ(page->verifyButton(), button);
    EXPECT_EQ(button->status(), VerificationStatus::sentSuccess);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(api->verifyCount(), 2);
}

TEST_F(DesktopInformationScreenTest, VerifyWithoutConnectionOpensTheConnectionDialogAndALockedDeviceGoesHome)
{
    openShown();
    api->state().connected = false;
    QTest::mouseClick(page->verifyButton(), Qt::LeftButton);
    EXPECT_EQ(api->verifyCount(), 0);
    EXPECT_EQ(navigator->currentRouteName(), kConnectionErrorModalRoute);
    navigator->pop();

    api->state().connected = true;
    api->setFailure(Operation::verifyDevice, ServerApiDeviceLockedException());
    QTest::mouseClick(page->verifyButton(), Qt::LeftButton);
    EXPECT_EQ(navigator->currentRouteName(), kHomeRouteName);
}

TEST_F(DesktopInformationScreenTest, ScreenshotWithTwoBoosters)
{
    // Tall enough for the whole page.
    navigator->resize(1280, 1000);
    openShown();
    bvtest::drainEvents();
    const QSize saved = bvtest::saveScreenshot(*navigator, QStringLiteral("kiosk-device-information"));
    EXPECT_EQ(saved, navigator->size());
}

// At both screen sizes: the boxes keep their right borders clear of the page's scrollbar with
// room between, the page reaches the window's bottom edge, the organisation's name is shown whole,
// and the Back button is the one every page has.
TEST_F(DesktopInformationScreenTest, TheBoxesStayClearOfTheScrollbarAtBothScreenSizes)
{
    openShown();
    QTemporaryDir folder;
    for (const QSize size : kiosktest::kPageSizes) {
        SCOPED_TRACE(size.width());
        navigator->resize(size);
        bvtest::drainEvents();
        delays.advance(DesktopInformationScreen::kRefreshPeriod);
        bvtest::drainEvents();
        ASSERT_NE(page->deviceTable(), nullptr);
        auto* body = page->findChild<QScrollArea*>(QStringLiteral("DesktopInformationBody"));
        ASSERT_NE(body, nullptr);
        kiosktest::expectClearOfScrollbar(*body, { page->deviceTable(), page->serverTable(),
                                                  page->companyInformation(), page->boosters() }, 8);
        EXPECT_EQ(kiosktest::rectIn(*body, *navigator).bottom(), navigator->height() - 1);
        const auto* companyName = page->companyInformation()->findChild<OverflowingText*>(QStringLiteral("CompanyName"));
        ASSERT_NE(companyName, nullptr);
        EXPECT_FALSE(companyName->offersTooltip()) << companyName->text().toStdString();
        if (size.height() <= 600) {
            EXPECT_TRUE(body->verticalScrollBar()->isVisible()) << "the small screen scrolls";
        }
        const QString name = kiosktest::sizedName(QStringLiteral("kiosk-device-information"), size);
        EXPECT_EQ(bvtest::saveScreenshotIn(*navigator, folder.path(), name), size);
    }
    EXPECT_NE(dynamic_cast<BackButton*>(page->findChild<QPushButton*>(QStringLiteral("DesktopInformationBack"))),
              nullptr);
}

} // namespace
