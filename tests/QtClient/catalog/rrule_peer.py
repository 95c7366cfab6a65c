#!/usr/bin/env python3
"""The time-slot tests' independent peer: when the events of a table run, by python-dateutil.

  rrule_peer.py    prints, as JSON, one entry per case of the table: its name, the iCalendar
                   text of its event and the probes [[seconds since 1970, running], ...]

The answers are dateutil's: the rule, RDATE and EXDATE make an rruleset from DTSTART; an event
runs at t when an occurrence o has o <= t < o + (DTEND - DTSTART). Zoned and UTC times are
instants (zones from the system's tz database, lengths exact); floating and all-day times are
the wall clock of this process's TZ, as the daemon reads them. Probes lie at and around every
start and end of an occurrence inside a few windows (two changes of daylight-saving time in
New York and in Berlin, the ends of counted and bounded rules), and on a grid across them.
"""

import bisect
import calendar
import datetime
import json
import sys

from dateutil import rrule, tz

UTC = datetime.timezone.utc

BERLIN_VTIMEZONE = (
    "BEGIN:VTIMEZONE\r\nTZID:Berlin-Own\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\n"
    "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
    "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
    "END:VTIMEZONE\r\n")

NEW_YORK_VTIMEZONE = (
    "BEGIN:VTIMEZONE\r\nTZID:New-York-Own\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nTZNAME:EDT\r\n"
    "DTSTART:20070311T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nTZNAME:EST\r\n"
    "DTSTART:20071104T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\nEND:STANDARD\r\n"
    "END:VTIMEZONE\r\n")

# The zone each TZID of the table stands for.
ZONES = {"America/New_York": "America/New_York", "Europe/Berlin": "Europe/Berlin",
         "Berlin-Own": "Europe/Berlin", "New-York-Own": "America/New_York"}


class Case:
    """One VEVENT. Times are iCalendar texts: "20250310T090000" floating, with "Z" UTC,
    "20250310" a date; zone names the TZID of the date-times without Z."""

    def __init__(self, name, start, end, rule=None, zone=None, exdates=(), rdates=(), vtimezone=""):
        self.name, self.start, self.end, self.rule = name, start, end, rule
        self.zone, self.exdates, self.rdates, self.vtimezone = zone, list(exdates), list(rdates), vtimezone

    # --- the text --------------------------------------------------------------------------
    def line(self, name, value):
        if len(value) == 8:
            return "%s;VALUE=DATE:%s\r\n" % (name, value)
        if self.zone and not value.endswith("Z"):
            return "%s;TZID=%s:%s\r\n" % (name, self.zone, value)
        return "%s:%s\r\n" % (name, value)

    def text(self):
        lines = self.line("DTSTART", self.start) + self.line("DTEND", self.end)
        if self.rule:
            lines += "RRULE:%s\r\n" % self.rule
        for value in self.exdates:
            lines += self.line("EXDATE", value)
        for value in self.rdates:
            lines += self.line("RDATE", value)
        return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + self.vtimezone
                + "BEGIN:VEVENT\r\nUID:1\r\nDTSTAMP:20240101T000000Z\r\n" + lines
                + "END:VEVENT\r\nEND:VCALENDAR\r\n")

    # --- dateutil's answer -----------------------------------------------------------------
    def time(self, value):
        if len(value) == 8:
            return datetime.datetime.strptime(value, "%Y%m%d")
        if value.endswith("Z"):
            return datetime.datetime.strptime(value, "%Y%m%dT%H%M%SZ").replace(tzinfo=UTC)
        naive = datetime.datetime.strptime(value, "%Y%m%dT%H%M%S")
        return naive.replace(tzinfo=tz.gettz(ZONES[self.zone])) if self.zone else naive

    def prepare(self):
        start, end = self.time(self.start), self.time(self.end)
        self.aware = start.tzinfo is not None
        self.length = (end.astimezone(UTC) - start.astimezone(UTC)) if self.aware else end - start
        self.set = rrule.rruleset()
        if self.rule:
            self.set.rrule(rrule.rrulestr(self.rule, dtstart=start))
        else:
            self.set.rdate(start)
        for value in self.rdates:
            self.set.rdate(self.time(value))
        for value in self.exdates:
            self.set.exdate(self.time(value))

    def moment(self, seconds):
        """A time in seconds as dateutil's occurrences are compared with it."""
        if self.aware:
            return datetime.datetime.fromtimestamp(seconds, UTC)
        return datetime.datetime.fromtimestamp(seconds)

    def key(self, time):
        """A time on the scale occurrences are compared on: instants for zoned times, the wall
        clock read as UTC for floating ones (the repeated hour of a change runs twice)."""
        if self.aware:
            return int(time.timestamp())
        return calendar.timegm(time.timetuple())

    def walk(self, begin, end):
        """Every occurrence from begin to end (seconds), in order."""
        self.spans = []   # (start, end) on the comparison scale
        self.instants = []  # (start, end) in seconds, for placing probes
        for occurrence in self.set.between(self.moment(begin), self.moment(end), inc=True):
            finish = (occurrence.astimezone(UTC) + self.length) if self.aware else occurrence + self.length
            self.spans.append((self.key(occurrence), self.key(finish)))
            self.instants.append((int(occurrence.timestamp()), int(finish.timestamp())))
        self.starts = [start for start, _ in self.spans]

    def occurrences(self, begin, end):
        """The occurrences (in seconds) that start before end and end after begin."""
        return [span for span in self.instants if span[0] <= end and span[1] > begin]

    def running(self, seconds):
        at = self.key(self.moment(seconds))
        last = bisect.bisect_right(self.starts, at)
        return any(start <= at < finish for start, finish in self.spans[max(0, last - 64):last])


CASES = [
    Case("floating daily", "20240101T090000", "20240101T170000", "FREQ=DAILY"),
    Case("weekly by day", "20240101T080000", "20240101T120000", "FREQ=WEEKLY;BYDAY=MO,WE,FR"),
    Case("every other week by day", "20240102T080000", "20240102T100000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH"),
    Case("monthly by day", "20240115T100000", "20240115T113000", "FREQ=MONTHLY;BYMONTHDAY=10,15"),
    Case("monthly by position", "20240109T130000", "20240109T150000", "FREQ=MONTHLY;BYDAY=2TU"),
    Case("monthly last weekday", "20240131T180000", "20240131T200000",
         "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"),
    Case("every six hours from 01:00", "20240101T010000", "20240101T020000", "FREQ=HOURLY;INTERVAL=6"),
    Case("every five hours", "20240101T000000", "20240101T003000", "FREQ=HOURLY;INTERVAL=5"),
    Case("every ninety minutes", "20240101T000000", "20240101T003000", "FREQ=MINUTELY;INTERVAL=90"),
    Case("every five days", "20240101T100000", "20240101T120000", "FREQ=DAILY;INTERVAL=5"),
    Case("every six hours, counted", "20240101T010000", "20240101T020000", "FREQ=HOURLY;INTERVAL=6;COUNT=1990"),
    Case("every ninety minutes, counted", "20240101T000000", "20240101T003000",
         "FREQ=MINUTELY;INTERVAL=90;COUNT=7800"),
    Case("daily, counted", "20240101T090000", "20240101T170000", "FREQ=DAILY;COUNT=500"),
    Case("daily until, floating", "20240101T090000", "20240101T170000", "FREQ=DAILY;UNTIL=20250320T235959"),
    Case("New York daily until, UTC", "20240101T090000", "20240101T170000", "FREQ=DAILY;UNTIL=20250320T130000Z",
         zone="America/New_York"),
    Case("daily with exceptions and an extra date", "20240101T090000", "20240101T170000", "FREQ=DAILY",
         exdates=["20250310T090000", "20250312T090000", "20250519T090000"],
         rdates=["20250311T200000", "20251102T200000"]),
    Case("UTC daily", "20240101T140000Z", "20240101T150000Z", "FREQ=DAILY"),
    Case("UTC every six hours", "20240101T030000Z", "20240101T040000Z", "FREQ=HOURLY;INTERVAL=6"),
    Case("New York daily", "20240101T090000", "20240101T170000", "FREQ=DAILY", zone="America/New_York"),
    Case("New York daily, own VTIMEZONE", "20240101T090000", "20240101T170000", "FREQ=DAILY",
         zone="New-York-Own", vtimezone=NEW_YORK_VTIMEZONE),
    Case("New York once", "20250310T090000", "20250310T170000", zone="America/New_York"),
    Case("Berlin weekdays", "20240101T080000", "20240101T100000", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR",
         zone="Europe/Berlin", exdates=["20250331T080000"]),
    Case("Berlin weekdays, own VTIMEZONE", "20240101T080000", "20240101T100000",
         "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", zone="Berlin-Own", vtimezone=BERLIN_VTIMEZONE,
         exdates=["20251027T080000"]),
    Case("Berlin night across the change", "20240101T230000", "20240102T040000", "FREQ=DAILY",
         zone="Europe/Berlin"),
    Case("all-day once", "20250310", "20250311"),
    Case("all-day weekly", "20250106", "20250107", "FREQ=WEEKLY"),
    Case("three all-day days weekly", "20250106", "20250109", "FREQ=WEEKLY", exdates=["20250324"]),
    Case("all-day daily, counted", "20250101", "20250102", "FREQ=DAILY;COUNT=70"),
]

WINDOWS = [(datetime.datetime(2025, 3, 8, tzinfo=UTC), datetime.datetime(2025, 3, 13, tzinfo=UTC)),
           (datetime.datetime(2025, 3, 19, tzinfo=UTC), datetime.datetime(2025, 3, 22, tzinfo=UTC)),
           (datetime.datetime(2025, 3, 23, tzinfo=UTC), datetime.datetime(2025, 4, 1, tzinfo=UTC)),
           (datetime.datetime(2025, 5, 12, tzinfo=UTC), datetime.datetime(2025, 5, 20, tzinfo=UTC)),
           (datetime.datetime(2025, 10, 25, tzinfo=UTC), datetime.datetime(2025, 10, 28, tzinfo=UTC)),
           (datetime.datetime(2025, 11, 1, tzinfo=UTC), datetime.datetime(2025, 11, 4, tzinfo=UTC))]

GRID = 2 * 3600 + 13 * 60 + 7


def probes(case):
    times = set()
    for begin, end in WINDOWS:
        low, high = int(begin.timestamp()), int(end.timestamp())
        times.update(range(low, high, GRID))
        for start, finish in case.occurrences(low, high):
            for t in (start - 1, start, start + 1, (start + finish) // 2, finish - 1, finish, finish + 1):
                if low <= t < high:
                    times.add(t)
    return [[t, case.running(t)] for t in sorted(times)]


def main():
    out = []
    begin = int(datetime.datetime(2023, 12, 1, tzinfo=UTC).timestamp())
    end = int(datetime.datetime(2026, 1, 1, tzinfo=UTC).timestamp())
    for case in CASES:
        case.prepare()
        case.walk(begin, end)
        out.append({"name": case.name, "text": case.text(), "probes": probes(case)})
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
