#include "gui/MacAppNotifier.h"
#include "gui/ProcessLister.h"
#include "gui/QuitRunningProcessDialog.h"
#include "gui/TallowStyle.h"

#include "core/foundation/ClockTimer.h"
#include "tests/gui/FakeApplicationSources.h"
#include "tests/support/LogCapture.h"
#include "tests/support/FakeTime.h"
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

class QuitRunningProcessDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto owned = std::make_unique<FakeApplicationSource>();
        source = owned.get();
        notifier = std::make_unique<MacAppNotifier>(nullptr, dir.filePath(QStringLiteral("appusage.db")),
                                                    std::move(owned));
        start = unsigned(clock.secsSinceEpoch());
    }

    // Lists an application that owns a normal window.
    void list(qint32 pid, const QString& name)
    {
        source->running.append(app(pid, QStringLiteral("/Applications/%1.app").arg(name), name,
                                   QStringLiteral("com.example.%1").arg(name.toLower())));
        windows.append(WindowEntry{pid, 0});
    }
    void quit(qint32 pid)
    {
        for (const RunningApplication& running : source->running) {
            if (running.pid == pid)
                source->quit(running);
        }
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QuitRunningProcessDialog> makeDialog(unsigned soft, unsigned forced)
    {
        auto dialog = std::make_unique<QuitRunningProcessDialog>(
            notifier.get(), std::make_unique<FakeWindowSource>(&windows), soft, forced);
        QCoreApplication::processEvents();
        return dialog;
    }

    // Moves the clock on second by second, firing the timers due and delivering queued calls.
    void advance(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            clock.advance(1s);
            BV::ClockTimer::fireDue();
            QCoreApplication::processEvents();
        }
    }

    template <class T>
    static T* child(const QuitRunningProcessDialog& dialog, const char* name)
    {
        T* widget = dialog.findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static QStringList choices(const QuitRunningProcessDialog& dialog)
    {
        QStringList result;
        auto* combo = child<QComboBox>(dialog, "delayCombo");
        for (int i = 0; i < combo->count(); ++i)
            result << QStringLiteral("%1=%2").arg(combo->itemText(i)).arg(combo->itemData(i, Qt::UserRole).toInt());
        return result;
    }
    static QString text(const QuitRunningProcessDialog& dialog, const char* name)
    {
        return child<QLabel>(dialog, name)->text();
    }
    static void delay(QuitRunningProcessDialog& dialog, int choice = 0)
    {
        child<QComboBox>(dialog, "delayCombo")->setCurrentIndex(choice);
        QTest::mouseClick(child<QPushButton>(dialog, "delayButton"), Qt::LeftButton);
    }
    static QString until(unsigned deadline)
    {
        return QStringLiteral("You can delay the installation until %1")
            .arg(QLocale::system().toString(QDateTime::fromSecsSinceEpoch(deadline), QLocale::LongFormat));
    }

    QTemporaryDir dir;
    bvtest::FakeClock clock;
    FakeApplicationSource* source = nullptr;
    std::unique_ptr<MacAppNotifier> notifier;
    QList<WindowEntry> windows;
    unsigned start = 0;
};

const QString kMandatory = QStringLiteral("This update is now mandatory and cannot be delayed.");
const QString kAllChoices[] = {QStringLiteral("15 Minutes=15"), QStringLiteral("30 Minutes=30"),
                               QStringLiteral("1 Hour=60"), QStringLiteral("2 Hours=120")};

TEST_F(QuitRunningProcessDialogTest, DeadlineStatesSetTheLabelsChoicesAndCountdown)
{
    // Two applications are listed in every case; the checks are made 5 s (one refresh) after
    // the dialog was built, or after the delay and the further time of the case.
    struct Case {
        const char* name;
        qint64 soft;
        qint64 forced;
        bool delayFirst;
        int further;
        unsigned state;
        qint64 effective;
        bool bold;
        QStringList choices;
        int countdown;
    };
    constexpr qint64 kNone = QuitRunningProcessDialog::kNoDeadline;
    // Deadlines are offsets from the start, except 0 and kNone.
    const Case cases[] = {
        {"both deadlines 0", 0, 0, false, 0, 0, 0, true, {}, 115},
        {"no soft, no forced deadline", 0, kNone, false, 0, 4, 0, false, QStringList(std::begin(kAllChoices), std::end(kAllChoices)), 120},
        {"soft 20 minutes ahead", 1200, 7200, false, 0, 3, 1200, false, {QStringLiteral("15 Minutes=15")}, 120},
        {"soft passed", -1, 7200, false, 0, 1, -1, true, {}, 120},
        {"under 15 minutes to the forced deadline", 0, 894, false, 0, 3, 894, false, {QStringLiteral("deadline=15")}, 120},
        {"delayed up to the forced deadline", 0, 890, true, 0, 2, 890, false, {QStringLiteral("deadline=15")}, 120},
        // The state turns 0 at 890; the countdown runs in the hidden dialog from there.
        {"forced passed while delayed", 0, 890, true, 890, 0, 890, true, {}, 114},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start = unsigned(clock.secsSinceEpoch());
        windows.clear();
        source->running.clear();
        list(11, QStringLiteral("Alpha"));
        list(12, QStringLiteral("Beta"));
        const auto at = [&](qint64 offset) { return offset == 0 || offset == kNone ? unsigned(offset) : unsigned(start + offset); };
        auto dialog = makeDialog(at(c.soft), at(c.forced));
        dialog->showDialog();
        ASSERT_EQ(dialog->processCount(), 2);
        if (c.delayFirst)
            delay(*dialog);
        advance(5 + c.further);
        EXPECT_EQ(dialog->deadlineState(), c.state);
        EXPECT_EQ(dialog->effectiveDeadline(), at(c.effective));
        const QLabel* deadline = child<QLabel>(*dialog, "rebootDeadlineLabel");
        EXPECT_TRUE(deadline->isVisibleTo(dialog.get()));
        EXPECT_EQ(deadline->font().weight(), c.bold ? QFont::Bold : QFont::Normal);
        if (c.state <= 1)
            EXPECT_EQ(deadline->text(), kMandatory);
        else if (c.state == 4)
            EXPECT_EQ(deadline->text(), QStringLiteral("You can delay the installation."));
        else
            EXPECT_EQ(deadline->text(), until(at(c.effective)));
        EXPECT_EQ(choices(*dialog), c.choices);
        const bool delayable = c.state >= 2;
        EXPECT_EQ(child<QPushButton>(*dialog, "delayButton")->isEnabled(), delayable);
        EXPECT_EQ(child<QComboBox>(*dialog, "delayCombo")->isEnabled(), delayable);
        EXPECT_EQ(child<QLabel>(*dialog, "delayForLabel")->isEnabled(), delayable);
        if (c.choices.value(0).startsWith(QLatin1String("deadline"))) {
            EXPECT_EQ(text(*dialog, "delayForLabel"), QStringLiteral("till"));
        }
        EXPECT_EQ(dialog->countdown(), c.countdown);
        EXPECT_EQ(text(*dialog, "lblPrograms"),
                  c.state == 0 ? QStringLiteral("Installation will begin automatically in %1 seconds...").arg(c.countdown)
                               : QStringLiteral("2 programs active"));
        EXPECT_EQ(dialog->isVisible(), !c.delayFirst);
    }
}

TEST_F(QuitRunningProcessDialogTest, TheDeadlineChoiceRoundsUpToWholeMinutes)
{
    const struct {
        unsigned remaining;
        QStringList choices;
    } cases[] = {
        {61, {QStringLiteral("deadline=2")}},
        {60, {QStringLiteral("deadline=1")}},
        {899, {QStringLiteral("deadline=15")}},
        {900, {QStringLiteral("15 Minutes=15")}},
        {1800, {QStringLiteral("15 Minutes=15"), QStringLiteral("30 Minutes=30")}},
        {7200, QStringList(std::begin(kAllChoices), std::end(kAllChoices))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remaining);
        auto dialog = makeDialog(0, start + c.remaining);
        EXPECT_EQ(dialog->deadlineState(), 3u);
        EXPECT_EQ(choices(*dialog), c.choices);
    }
}

TEST_F(QuitRunningProcessDialogTest, ASoftDeadlinePassingWhileShownMakesItMandatoryForGood)
{
    list(11, QStringLiteral("Alpha"));
    auto dialog = makeDialog(start + 12, start + 7200);
    dialog->showDialog();
    advance(10);
    EXPECT_EQ(dialog->deadlineState(), 3u);
    EXPECT_TRUE(child<QPushButton>(*dialog, "delayButton")->isEnabled());
    advance(2);
    EXPECT_EQ(dialog->deadlineState(), 1u);
    // The next refresh, at 15 s, disables the delay.
    advance(3);
    EXPECT_FALSE(child<QPushButton>(*dialog, "delayButton")->isEnabled());
    EXPECT_EQ(text(*dialog, "rebootDeadlineLabel"), kMandatory);
    EXPECT_TRUE(choices(*dialog).isEmpty());

    // The refresh has stopped: later deadlines that allow a delay change nothing shown.
    dialog->setNewRebootDeadlines(start + 10000, start + 20000);
    EXPECT_EQ(dialog->deadlineState(), 3u);
    advance(20);
    EXPECT_FALSE(child<QPushButton>(*dialog, "delayButton")->isEnabled());
    EXPECT_EQ(text(*dialog, "rebootDeadlineLabel"), kMandatory);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(QuitRunningProcessDialogTest, ADelayHidesTheDialogUntilItsTimeOrUntilDeadlinesMakeItUrgent)
{
    list(11, QStringLiteral("Alpha"));
    {
        bvtest::LogCapture log(INFO);
        auto dialog = makeDialog(0, QuitRunningProcessDialog::kNoDeadline);
        dialog->showDialog();
        advance(30);
        delay(*dialog);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->delayedUntil(), qint64(start) + 30 + 900);
        EXPECT_TRUE(log.has("INFO", QStringLiteral("[void QuitRunningProcessDialog::slotDelay()] Reboot delayed. "
                                                   "Will show again in 900000ms.")));
        advance(899);
        EXPECT_FALSE(dialog->isVisible());
        advance(1);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->countdown(), 120);
        EXPECT_EQ(dialog->delayedUntil(), 0);
    }

    // New deadlines show a delayed dialog at once only in the states 0 to 2.
    const struct {
        const char* name;
        qint64 soft;
        qint64 forced;
        unsigned state;
        bool shown;
    } cases[] = {
        {"forced deadline passed", 0, -10, 0, true},
        {"soft deadline passed", -10, 7200, 1, true},
        {"delayed past the forced deadline", 0, 600, 2, true},
        {"soft deadline ahead", 3600, 7200, 3, false},
        {"no deadlines", 0, QuitRunningProcessDialog::kNoDeadline, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = makeDialog(0, start + 86400);
        dialog->showDialog();
        delay(*dialog);
        ASSERT_FALSE(dialog->isVisible());
        const auto at = [&](qint64 offset) {
            return offset == 0 || offset == QuitRunningProcessDialog::kNoDeadline ? unsigned(offset)
                                                                                 : unsigned(clock.secsSinceEpoch() + offset);
        };
        dialog->setNewRebootDeadlines(at(c.soft), at(c.forced));
        EXPECT_EQ(dialog->isVisible(), c.shown);
        EXPECT_EQ(dialog->countdown(), 120);
        EXPECT_EQ(dialog->deadlineState(), c.state);
        // The same deadlines again leave a dialog delayed anew hidden.
        if (c.state == 2) {
            delay(*dialog);
            dialog->setNewRebootDeadlines(at(c.soft), at(c.forced));
            EXPECT_FALSE(dialog->isVisible());
        }
    }
}

TEST_F(QuitRunningProcessDialogTest, AnOlderDelayTimerStillShowsTheDialogAfterANewDelay)
{
    list(11, QStringLiteral("Alpha"));
    auto dialog = makeDialog(0, QuitRunningProcessDialog::kNoDeadline);
    dialog->showDialog();
    delay(*dialog); // 15 minutes: shows again at 900 s
    advance(100);
    // A forced deadline at 900 s shows the delayed dialog at once (state 2) ...
    dialog->setNewRebootDeadlines(0, start + 900);
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_EQ(choices(*dialog), QStringList{QStringLiteral("deadline=14")});
    // ... and it is delayed anew, up to 940 s.
    delay(*dialog);
    advance(799);
    EXPECT_FALSE(dialog->isVisible());
    advance(1);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(QuitRunningProcessDialogTest, TheCountdownRunsOnlyWhileNothingIsListedUnlessMandatory)
{
    list(11, QStringLiteral("Alpha"));
    list(12, QStringLiteral("Beta"));
    bvtest::LogCapture log(INFO);
    auto dialog = makeDialog(0, QuitRunningProcessDialog::kNoDeadline);
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    dialog->showDialog();
    advance(10);
    EXPECT_EQ(dialog->countdown(), 120);

    quit(11);
    EXPECT_EQ(dialog->processCount(), 1);
    EXPECT_EQ(text(*dialog, "lblPrograms"), QStringLiteral("1 programs active"));
    advance(10);
    EXPECT_EQ(dialog->countdown(), 120);

    quit(12);
    advance(10);
    EXPECT_EQ(dialog->countdown(), 110);
    // The countdown that will start the installation is shown while it runs.
    EXPECT_EQ(text(*dialog, "lblPrograms"), QStringLiteral("Installation will begin automatically in 110 seconds..."));

    // An application that appears puts the countdown back and holds it.
    list(13, QStringLiteral("Gamma"));
    source->launch(source->running.last());
    dialog->processLister()->refreshRunningProcesses();
    advance(10);
    EXPECT_EQ(dialog->countdown(), 120);

    quit(13);
    advance(120);
    EXPECT_EQ(dialog->countdown(), 0);
    EXPECT_EQ(accepted.count(), 0);
    advance(1);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[counterTick] automatic installation time accepting dialog")));
}

TEST_F(QuitRunningProcessDialogTest, MandatoryCountdownRunsWhateverIsListed)
{
    list(11, QStringLiteral("Alpha"));
    auto dialog = makeDialog(0, 0);
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    dialog->showDialog();
    advance(120);
    EXPECT_EQ(dialog->countdown(), 0);
    EXPECT_EQ(text(*dialog, "lblPrograms"), QStringLiteral("Installation will begin automatically in 0 seconds..."));
    EXPECT_EQ(accepted.count(), 0);
    advance(1);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_FALSE(dialog->isVisible());
}

// A real process of this user that a test can quit.
struct SleepingChild {
    SleepingChild()
    {
        process.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        process.waitForStarted();
        id = qint32(process.processId());
    }
    ~SleepingChild()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    qint32 pid() const { return id; }
    bool quits() { return process.waitForFinished(5000) && process.exitStatus() == QProcess::CrashExit; }
    QProcess process;
    qint32 id = 0;
};

TEST_F(QuitRunningProcessDialogTest, QuitButtonsQuitTheSelectedOrEveryListedApplication)
{
    SleepingChild beta;
    SleepingChild alpha;
    // Listed out of order: the view sorts by name.
    list(beta.pid(), QStringLiteral("Beta"));
    list(alpha.pid(), QStringLiteral("Alpha"));
    auto dialog = makeDialog(0, QuitRunningProcessDialog::kNoDeadline);
    dialog->showDialog();
    auto* quitOne = child<QPushButton>(*dialog, "cmdCloseWindow");
    auto* quitAll = child<QPushButton>(*dialog, "cmdCloseAllWindows");
    EXPECT_FALSE(quitOne->isEnabled());
    EXPECT_TRUE(quitAll->isEnabled());

    auto* view = child<QTreeView>(*dialog, "lstProcesses");
    ASSERT_EQ(view->model()->rowCount(), 2);
    EXPECT_EQ(view->model()->index(0, 0).data().toString(), QStringLiteral("Alpha"));
    view->selectionModel()->select(view->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_TRUE(quitOne->isEnabled());
    QTest::mouseClick(quitOne, Qt::LeftButton);
    EXPECT_TRUE(alpha.quits());
    EXPECT_EQ(beta.process.state(), QProcess::Running);
    view->selectionModel()->clearSelection();
    EXPECT_FALSE(quitOne->isEnabled());

    quit(alpha.pid());
    QTest::mouseClick(quitAll, Qt::LeftButton);
    EXPECT_TRUE(beta.quits());
    quit(beta.pid());
    EXPECT_EQ(dialog->processCount(), 0);
    EXPECT_FALSE(quitAll->isEnabled());

    // While mandatory the button keeps its setting, here the form's.
    auto mandatory = makeDialog(0, 0);
    EXPECT_EQ(mandatory->processCount(), 0);
    EXPECT_TRUE(child<QPushButton>(*mandatory, "cmdCloseAllWindows")->isEnabled());
}

TEST_F(QuitRunningProcessDialogTest, EscapeAndCloseRequestsDoNotEndTheDialog)
{
    list(11, QStringLiteral("Alpha"));
    auto dialog = makeDialog(0, QuitRunningProcessDialog::kNoDeadline);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->showDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinMaxButtonsHint));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Quit All Running Processes"));

    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QTest::keyClick(child<QComboBox>(*dialog, "delayCombo"), Qt::Key_Escape);
    EXPECT_FALSE(dialog->close());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(finished.count(), 0);

    // Once the countdown has run out with nothing listed, a close request rejects it.
    quit(11);
    advance(120);
    ASSERT_EQ(dialog->countdown(), 0);
    EXPECT_TRUE(dialog->close());
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().toInt(), int(QDialog::Rejected));
}

TEST_F(QuitRunningProcessDialogTest, MessageStartAndScreenshot)
{
    QApplication::setStyle(new TallowStyle);
    list(11, QStringLiteral("Mail"));
    list(12, QStringLiteral("Calendar"));
    auto dialog = makeDialog(start + 3600, start + 7200);
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    dialog->setMessageText(QStringLiteral("The office suite is about to be updated."), QStringLiteral("unused"));
    dialog->setMessageText(QString(), QStringLiteral("unused"));
    EXPECT_EQ(text(*dialog, "label"), QStringLiteral("The office suite is about to be updated."));
    dialog->showDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    EXPECT_EQ(dialog->deadlineState(), 3u);
    EXPECT_EQ(dialog->sizeHint().width(), dialog->QDialog::sizeHint().width() + 100);
    const QSize saved = bvtest::saveScreenshot(*dialog, QStringLiteral("quit-running-process-dialog"));
    EXPECT_EQ(saved, dialog->size() * dialog->devicePixelRatio());
    QTemporaryDir folder;
    EXPECT_EQ(bvtest::saveScreenshotIn(*dialog, folder.path(), QStringLiteral("agent-quit-dialog")),
              dialog->size() * dialog->devicePixelRatio());
    EXPECT_TRUE(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()));

    QTest::mouseClick(child<QPushButton>(*dialog, "cmdStartInstallation"), Qt::LeftButton);
    EXPECT_EQ(accepted.count(), 1);
}

} // namespace
