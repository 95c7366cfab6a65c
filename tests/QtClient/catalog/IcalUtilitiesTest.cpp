#include "QtClient/catalog/IcalUtilities.h"

#include "QtClient/catalog/ActionContainer.h"
#include "tests/support/FakeTime.h"

#include <QDateTime>

#include <gtest/gtest.h>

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

    const SlotCase cases[] = {
        { "floating daily at noon", daily, local(2025, 3, 10, 12, 0), true },
        { "floating daily after hours", daily, local(2025, 3, 10, 18, 0), false },
        { "floating daily at its end", daily, local(2025, 3, 10, 17, 0), true },
        { "floating daily before it began", daily, local(2023, 12, 31, 12, 0), false },
        { "UTC daily at 10:00 local (14:00 UTC)", dailyUtc, local(2025, 3, 10, 10, 0), true },
        { "UTC daily at 14:00 local (18:00 UTC)", dailyUtc, local(2025, 3, 10, 14, 0), false },
        { "UTC daily at 06:00 local (10:00 UTC)", dailyUtc, local(2025, 3, 10, 6, 0), true },
        { "no DTEND", noEnd, local(2025, 3, 10, 12, 0), false },
        { "weekly all-day on its date", weeklyAllDay, local(2025, 3, 10, 23, 30), true },
        { "weekly all-day the next day", weeklyAllDay, local(2025, 3, 11, 0, 30), false },
        { "multi-day occurrence, first date", weeklyThreeDays, local(2025, 3, 10, 8, 0), true },
        { "multi-day occurrence, second date", weeklyThreeDays, local(2025, 3, 11, 8, 0), false },
        { "single event during it", once, local(2025, 3, 10, 10, 30), true },
        { "single event after it", once, local(2025, 3, 10, 11, 30), false },
        { "second of two events", twoEvents, local(2025, 3, 10, 14, 30), true },
        { "between two events", twoEvents, local(2025, 3, 10, 12, 0), false },
        { "empty text", "", local(2025, 3, 10, 12, 0), true },
        { "not iCalendar", "no calendar here", local(2025, 3, 10, 12, 0), true },
        { "bare VEVENT", bareEvent, local(2025, 3, 10, 12, 0), false },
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

} // namespace
