#!/usr/bin/env python3
"""Independent reference for the library's zone-and-daylight-saving conversion and its day numbers.

zones: prints "index utc local" lines (ISO texts, seconds precision) for the four US zones whose index
matches the library's rule, around every March and November switch from 2007 to 2079 and at random
instants in between. days: prints "daynumber year month day weekday(0=Sunday) dayofyear monthlength" for
dates from 1900 to 2100.
"""
import calendar
import datetime
import random
import sys
import zoneinfo

ZONES = {17: "America/New_York", 18: "America/Chicago", 19: "America/Denver", 20: "America/Los_Angeles"}


def zones():
    rng = random.Random(12)
    instants = []
    for year in range(2007, 2080):
        for month in (3, 11):
            # Every half hour of the week that holds the switch (second Sunday of March, first of November).
            first = datetime.datetime(year, month, 8 if month == 3 else 1, tzinfo=datetime.timezone.utc)
            for step in range(0, 8 * 48):
                instants.append(first + datetime.timedelta(minutes=30 * step))
        for _ in range(10):
            start = datetime.datetime(year, 1, 1, tzinfo=datetime.timezone.utc)
            instants.append(start + datetime.timedelta(seconds=rng.randrange(365 * 86400)))
    for index, name in ZONES.items():
        zone = zoneinfo.ZoneInfo(name)
        for utc in instants:
            local = utc.astimezone(zone).replace(tzinfo=None)
            print(index, utc.replace(tzinfo=None).isoformat(), local.isoformat())


def days():
    epoch = datetime.date(1899, 12, 30)
    day = datetime.date(1900, 1, 1)
    while day.year <= 2100:
        print((day - epoch).days, day.year, day.month, day.day, (day.weekday() + 1) % 7,
              day.timetuple().tm_yday, calendar.monthrange(day.year, day.month)[1])
        day += datetime.timedelta(days=1)


{"zones": zones, "days": days}[sys.argv[1]]()
