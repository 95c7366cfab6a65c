#include "QtClient/catalog/IcalUtilities.h"

#include "QtClient/catalog/ActionContainer.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FakeTime.h"
#include "tests/support/PythonModules.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::string calendar(const std::string& event)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + event + "END:VCALENDAR\r\n";
}

std::string event(const std::string& lines)
{
    return "BEGIN:VEVENT\r\nUID:1\r\nDTSTAMP:20240101T000000Z\r\n" + lines + "END:VEVENT\r\n";
}

struct SlotCase {
    const char* name;
    std::string text;
    QDateTime now;
    bool allowed;
};

QDateTime local(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

TEST(IcalUtilitiesTest, TimeSlots)
{
    // Local time is New York's, on daylight saving time from 2025-03-09: UTC-4.
    setenv("TZ", "America/New_York", 1);
    tzset();

    const std::string daily
        = calendar(event("DTSTART:20240101T090000\r\nDTEND:20240101T170000\r\nRRULE:FREQ=DAILY\r\n"));
    const std::string dailyUtc
        = calendar(event("DTSTART:20240101T090000Z\r\nDTEND:20240101T170000Z\r\nRRULE:FREQ=DAILY\r\n"));
    const std::string noEnd = calendar(event("DTSTART:20240101T090000\r\nRRULE:FREQ=DAILY\r\n"));
    // 2025-01-06 is a Monday, like 2025-03-10.
    const std::string weeklyAllDay = calendar(
        event("DTSTART;VALUE=DATE:20250106\r\nDTEND;VALUE=DATE:20250107\r\nRRULE:FREQ=WEEKLY\r\n"));
    const std::string weeklyThreeDays = calendar(
        event("DTSTART;VALUE=DATE:20250106\r\nDTEND;VALUE=DATE:20250109\r\nRRULE:FREQ=WEEKLY\r\n"));
    const std::string once = calendar(event("DTSTART:20250310T100000\r\nDTEND:20250310T110000\r\n"));
    const std::string twoEvents = calendar(event("DTSTART:20250310T100000\r\nDTEND:20250310T110000\r\n")
                                           + event("DTSTART:20250310T140000\r\nDTEND:20250310T150000\r\n"));
    const std::string bareEvent = event("DTSTART:20240101T000000\r\nDTEND:20300101T000000\r\n");
    // Walks from long ago that start near now, and a counted rule that must walk from its start.
    const std::string secondly
        = calendar(event("DTSTART:20200101T000000Z\r\nDTEND:20200101T000001Z\r\nRRULE:FREQ=SECONDLY\r\n"));
    const std::string halfHourly = calendar(
        event("DTSTART:20200101T000000\r\nDTEND:20200101T003000\r\nRRULE:FREQ=HOURLY\r\n"));
    const std::string counted = calendar(
        event("DTSTART:20250301T090000\r\nDTEND:20250301T170000\r\nRRULE:FREQ=DAILY;COUNT=20\r\n"));
    // Whole steps are skipped whether or not the rule counts them.
    const std::string countedSecondly = calendar(
        event("DTSTART:20200101T000000Z\r\nDTEND:20200101T000001Z\r\nRRULE:FREQ=SECONDLY;COUNT=900000000\r\n"));
    // A rule its BY parts select from is walked from its start: the first event uses up the
    // walk of the text, and the second is not walked.
    const std::string selectingSecondly
        = "DTSTART:20200101T000000Z\r\nDTEND:20200101T000001Z\r\nRRULE:FREQ=SECONDLY;BYDAY=MO,TU,WE,TH,FR,SA,SU\r\n";
    const std::string spent = calendar(event(selectingSecondly) + event(selectingSecondly));
    const std::string never = calendar(
        event("DTSTART:20200101T000000\r\nDTEND:20200101T010000\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\r\n"));

    const SlotCase cases[] = {
        { "floating daily at noon", daily, local(2025, 3, 10, 12, 0), true },
        { "floating daily after hours", daily, local(2025, 3, 10, 18, 0), false },
        { "floating daily at its end", daily, local(2025, 3, 10, 17, 0), false },
        { "floating daily at its start", daily, local(2025, 3, 10, 9, 0), true },
        { "floating daily before it began", daily, local(2023, 12, 31, 12, 0), false },
        { "UTC daily at 10:00 local (14:00 UTC)", dailyUtc, local(2025, 3, 10, 10, 0), true },
        { "UTC daily at 14:00 local (18:00 UTC)", dailyUtc, local(2025, 3, 10, 14, 0), false },
        { "UTC daily at 06:00 local (10:00 UTC)", dailyUtc, local(2025, 3, 10, 6, 0), true },
        { "no DTEND", noEnd, local(2025, 3, 10, 12, 0), false },
        { "weekly all-day on its date", weeklyAllDay, local(2025, 3, 10, 23, 30), true },
        { "weekly all-day the next day", weeklyAllDay, local(2025, 3, 11, 0, 30), false },
        { "multi-day occurrence, first date", weeklyThreeDays, local(2025, 3, 10, 8, 0), true },
        { "multi-day occurrence, second date", weeklyThreeDays, local(2025, 3, 11, 8, 0), true },
        { "multi-day occurrence, last date", weeklyThreeDays, local(2025, 3, 12, 23, 59), true },
        { "multi-day occurrence, after it", weeklyThreeDays, local(2025, 3, 13, 0, 0), false },
        { "single event during it", once, local(2025, 3, 10, 10, 30), true },
        { "single event after it", once, local(2025, 3, 10, 11, 30), false },
        { "second of two events", twoEvents, local(2025, 3, 10, 14, 30), true },
        { "between two events", twoEvents, local(2025, 3, 10, 12, 0), false },
        { "empty text", "", local(2025, 3, 10, 12, 0), true },
        { "not iCalendar", "no calendar here", local(2025, 3, 10, 12, 0), true },
        { "bare VEVENT", bareEvent, local(2025, 3, 10, 12, 0), false },
        { "secondly since 2020", secondly, local(2025, 3, 10, 12, 0), true },
        { "half of every hour since 2020, inside", halfHourly, local(2025, 3, 10, 12, 15), true },
        { "half of every hour since 2020, outside", halfHourly, local(2025, 3, 10, 12, 45), false },
        { "counted daily, within its count", counted, local(2025, 3, 10, 12, 0), true },
        { "counted daily, after its count", counted, local(2025, 3, 25, 12, 0), false },
        { "counted secondly from long ago", countedSecondly, local(2025, 3, 10, 12, 0), true },
        { "walk bound spent by the first event", spent, local(2025, 3, 10, 12, 0), false },
        { "a rule that never occurs", never, local(2025, 3, 10, 12, 0), false },
    };
    for (const SlotCase& c : cases) {
        bvtest::FakeClock clock(c.now);
        EXPECT_EQ(BV::IcalUtilities::isScheduleAllowed(c.text, false), c.allowed) << c.name;
    }

    bvtest::FakeClock clock(local(2025, 3, 10, 18, 0));
    BV::ActionContainer action(0, BV::activateFiles, 1, 1, 1, "", "", {}, false, 0, 0, 0, daily);
    EXPECT_FALSE(action.isAllowedBySchedule());
    clock.setNow(local(2025, 3, 10, 9, 30));
    EXPECT_TRUE(action.isAllowedBySchedule());
    EXPECT_FALSE(BV::IcalUtilities::eventIsRunning(nullptr, clock.now()));
}

// The table of rules of rrule_peer.py, each probed at and around the starts and ends of its
// occurrences: allowed exactly when python-dateutil has an occurrence running then. Each
// process time zone is one test (floating and all-day times follow it; zoned ones do not).
class IcalAgainstDateutil : public ::testing::TestWithParam<const char*> {};

TEST_P(IcalAgainstDateutil, EveryProbeOfTheTableIsAnsweredAsTheRecurrenceLibraryAnswers)
{
    const QString python = bvtest::pythonWithModule(QStringLiteral("dateutil"), QStringLiteral(BV_PYTHON3));
    if (python.isEmpty())
        GTEST_SKIP() << "no python3 that imports dateutil (Debian's python3-dateutil): the comparison is skipped";
    setenv("TZ", GetParam(), 1);
    tzset();

    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QString::fromLatin1(GetParam()));
    peer.setProcessEnvironment(environment);
    peer.start(python, { bvtest::buildPaths::source(QStringLiteral("tests/QtClient/catalog/rrule_peer.py")) });
    ASSERT_TRUE(peer.waitForFinished(120000));
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    const QJsonArray cases = QJsonDocument::fromJson(peer.readAllStandardOutput()).array();
    ASSERT_FALSE(cases.isEmpty());

    bvtest::FakeClock clock;
    for (const QJsonValue& entry : cases) {
        const QJsonObject c = entry.toObject();
        const std::string name = c.value("name").toString().toStdString();
        const std::string text = c.value("text").toString().toStdString();
        int wrong = 0;
        int allowed = 0;
        const QJsonArray probes = c.value("probes").toArray();
        for (const QJsonValue& probe : probes) {
            const QDateTime now = QDateTime::fromSecsSinceEpoch(probe.toArray().at(0).toInteger());
            const bool expected = probe.toArray().at(1).toBool();
            clock.setNow(now);
            const bool answer = BV::IcalUtilities::isScheduleAllowed(text, false);
            allowed += answer;
            if (answer != expected && ++wrong <= 5)
                ADD_FAILURE() << name << " at " << now.toString(Qt::ISODate).toStdString() << " local ("
                              << now.toUTC().toString(Qt::ISODate).toStdString() << " UTC): dateutil says "
                              << (expected ? "running" : "not running");
        }
        EXPECT_EQ(wrong, 0) << name << ": " << wrong << " of " << probes.size() << " probes differ";
        // Every rule of the table is probed inside and outside its occurrences.
        EXPECT_GT(allowed, 0) << name;
        EXPECT_LT(allowed, probes.size()) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(ProcessZones, IcalAgainstDateutil,
                         ::testing::Values("UTC", "America/Los_Angeles", "Australia/Sydney"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

} // namespace
