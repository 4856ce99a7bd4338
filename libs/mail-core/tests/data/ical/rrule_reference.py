"""Reference instants for the recurrence tests, from an independent expander: python3-dateutil's rrule.

Arguments come in groups of five: IANA zone, DTSTART as a wall-clock reading "%Y%m%dT%H%M%S" in that
zone, RRULE value, lowest and highest instant wanted (Unix seconds, both inclusive). For each group one
line is printed: the series' instants within the bounds, ascending, without repeats. A reading the zone's
clock skips is moved forward by the gap's length (dateutil's resolve_imaginary); a reading it shows twice
is the earlier instant. Prints "unavailable" when dateutil is not installed.
"""
import sys
from datetime import datetime, timedelta

try:
    from dateutil import rrule, tz
except ImportError:
    print("unavailable")
    sys.exit(0)


def instants(zone_name, dtstart, rule, low, high):
    zone = tz.gettz(zone_name)
    if zone is None:
        raise SystemExit(f"unknown zone {zone_name}")
    start = datetime.strptime(dtstart, "%Y%m%dT%H%M%S").replace(tzinfo=zone)
    # Wall clocks and instants differ by at most a day or so; two days past the bound is enough.
    last_wall = datetime.fromtimestamp(high, zone).replace(tzinfo=None) + timedelta(days=2)
    found = set()
    for wall in rrule.rrulestr(rule, dtstart=start):
        if wall.replace(tzinfo=None) > last_wall:
            break
        at = int(tz.resolve_imaginary(wall).timestamp())
        if low <= at <= high:
            found.add(at)
    return sorted(found)


def main(args):
    if len(args) % 5 != 0:
        raise SystemExit("arguments come in groups of five")
    for i in range(0, len(args), 5):
        zone_name, dtstart, rule, low, high = args[i : i + 5]
        print(" ".join(str(at) for at in instants(zone_name, dtstart, rule, int(low), int(high))))


if __name__ == "__main__":
    main(sys.argv[1:])
