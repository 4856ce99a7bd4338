// Recurrence sets over libical's rule iterator (icalrecur_*). libical reads a rule and steps through
// its candidate times on a floating wall clock; everything else is ours: the series' zone (each
// wall-clock time goes back through local_to), UNTIL, EXDATE and RDATE, bounds, the instance limit,
// jumping to the window, and the fences that keep a hostile rule from spinning inside libical.
// Calls the time-zone operations, parse_value and the text helpers.
#include <libical/ical.h>

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <memory>
#include <string>

#include "detail/ical_time.hpp"
#include "detail/recurrence.hpp"
#include "mail_core/ical_occurrences.hpp"
#include "mail_core/init.hpp"
#include "mail_core/text.hpp"

namespace mail_core::ical {
namespace {

using detail::SECONDS_PER_DAY;

// Seconds on the series' wall clock (UTC readings for all-day series) from 1970-01-01 00:00:00.
using Wall = std::int64_t;

// libical stops at this year; rules only run from starts up to it.
constexpr int LAST_RULE_YEAR = 2582;
constexpr Wall FIRST_RULE_WALL = detail::days_from_civil(0, 1, 1) * SECONDS_PER_DAY;
constexpr Wall LAST_RULE_WALL = detail::days_from_civil(LAST_RULE_YEAR + 1, 1, 1) * SECONDS_PER_DAY - 1;
// A wall clock and the instants it shows differ by about a day at most; fences on the wall clock keep
// this much room around bounds that are then applied exactly on instants.
constexpr std::int64_t CLOCK_SLACK = 2 * SECONDS_PER_DAY;
// Clocks are set back, or jump forward, by at most this much at once (a whole day has been skipped).
constexpr std::int64_t LONGEST_CHANGE = 26 * 3'600;
// The Gregorian calendar repeats every 400 years: 4,800 months.
constexpr int MONTHS_PER_CYCLE = 4'800;
constexpr int YEARS_PER_CYCLE = 400;

struct IteratorFree {
    void operator()(icalrecur_iterator* it) const noexcept { icalrecur_iterator_free(it); }
};
using Iterator = std::unique_ptr<icalrecur_iterator, IteratorFree>;

Iterator new_iterator(const icalrecurrencetype& rule, const icaltimetype& start) {
    return Iterator(icalrecur_iterator_new(rule, start));
}

icaltimetype to_ical(Wall wall, bool date) {
    const auto c = detail::civil(wall);
    icaltimetype t{};
    t.year = static_cast<int>(c.year);
    t.month = c.month;
    t.day = c.day;
    if (!date) {
        t.hour = c.hour;
        t.minute = c.minute;
        t.second = c.second;
    }
    t.is_date = date ? 1 : 0;
    return t;
}

Wall from_ical(const icaltimetype& t) {
    return detail::seconds_of(detail::Civil{t.year, t.month, t.day, t.hour, t.minute, t.second});
}

bool is_null(const icaltimetype& t) {
    return t.year == 0 && t.month == 0 && t.day == 0;
}

template <std::size_t N>
std::size_t count(const short (&list)[N]) {
    std::size_t n = 0;
    while (n < N && list[n] != ICAL_RECURRENCE_ARRAY_MAX) ++n;
    return n;
}

template <std::size_t N>
bool contains(const short (&list)[N], int value) {
    for (std::size_t i = 0; i < N && list[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        if (list[i] == value) return true;
    return false;
}

// A rule read for one start: libical's form of it (without UNTIL, which is ours) and where it runs.
struct Rule {
    icalrecurrencetype recur{};
    std::optional<std::int64_t> until; // last instant allowed, inclusive
    Wall start = 0;
    bool all_day = false;
    ZoneChoice zone;
};

// The days a period of the rule can hold at most, an estimate that never falls short.
std::size_t days_per_period(const icalrecurrencetype& r) {
    const bool monthly = r.freq == ICAL_MONTHLY_RECURRENCE;
    const std::size_t months = count(r.by_month) == 0 ? 1 : count(r.by_month);
    std::size_t by_day = 0;
    for (std::size_t i = 0; i < count(r.by_day); ++i) {
        const bool every = icalrecurrencetype_day_position(r.by_day[i]) == 0;
        by_day += monthly ? (every ? 5 : 1) : (every ? (count(r.by_month) == 0 ? 53 : 5 * months) : months);
    }
    std::size_t days = 1;
    if (!monthly && count(r.by_year_day) > 0) {
        days = count(r.by_year_day);
    } else if (!monthly && count(r.by_week_no) > 0) {
        days = count(r.by_week_no) * std::max<std::size_t>(1, count(r.by_day));
    } else {
        const std::size_t by_month_day = count(r.by_month_day) * (monthly ? 1 : months);
        if (by_day > 0 && by_month_day > 0)
            days = std::min(by_day, by_month_day);
        else if (by_day > 0)
            days = by_day;
        else if (by_month_day > 0)
            days = by_month_day;
        else if (!monthly)
            days = months;
    }
    return std::min<std::size_t>(days, monthly ? 31 : 366);
}

// Candidate times libical examines per period of the rule (a period is INTERVAL units of FREQ).
std::size_t candidates_per_period(const icalrecurrencetype& r) {
    const auto by = [](std::size_t n) { return std::max<std::size_t>(1, n); };
    const std::size_t s = by(count(r.by_second));
    const std::size_t m = by(count(r.by_minute)) * s;
    const std::size_t h = by(count(r.by_hour)) * m;
    switch (r.freq) {
    case ICAL_MINUTELY_RECURRENCE:
        return s;
    case ICAL_HOURLY_RECURRENCE:
        return m;
    case ICAL_DAILY_RECURRENCE:
        return h;
    case ICAL_WEEKLY_RECURRENCE:
        return by(count(r.by_day)) * h;
    case ICAL_MONTHLY_RECURRENCE:
    case ICAL_YEARLY_RECURRENCE:
        return days_per_period(r) * h;
    default:
        return 1;
    }
}

// The shortest wall-clock length of one unit of the rule's frequency.
std::int64_t unit_seconds(icalrecurrencetype_frequency freq) {
    switch (freq) {
    case ICAL_SECONDLY_RECURRENCE:
        return 1;
    case ICAL_MINUTELY_RECURRENCE:
        return 60;
    case ICAL_HOURLY_RECURRENCE:
        return 3'600;
    case ICAL_DAILY_RECURRENCE:
        return SECONDS_PER_DAY;
    case ICAL_WEEKLY_RECURRENCE:
        return 7 * SECONDS_PER_DAY;
    case ICAL_MONTHLY_RECURRENCE:
        return 28 * SECONDS_PER_DAY;
    default:
        return 365 * SECONDS_PER_DAY;
    }
}

// How far on the wall clock the iterator may run from where it begins before MAX_RULE_STEPS
// candidates could have been examined.
std::int64_t budget_span(const icalrecurrencetype& r) {
    const auto periods =
        static_cast<std::int64_t>(std::max<std::size_t>(1, MAX_RULE_STEPS / candidates_per_period(r)));
    return text::sat_mul(text::sat_mul(periods, std::int64_t{r.interval}), unit_seconds(r.freq));
}

// A quick sufficient answer for the common monthly and yearly rules: every period holds a day when
// the rule picks weekdays up to the fourth from either end, or days of the month up to the 28th, and
// nothing narrows them further.
bool every_period_yields(const icalrecurrencetype& r, const icaltimetype& start) {
    if (count(r.by_set_pos) > 0 || count(r.by_week_no) > 0 || count(r.by_year_day) > 0) return false;
    if (r.freq == ICAL_MONTHLY_RECURRENCE && count(r.by_month) > 0) return false;
    const std::size_t days = count(r.by_day);
    const std::size_t month_days = count(r.by_month_day);
    if (days > 0 && month_days > 0) return false;
    for (std::size_t i = 0; i < days; ++i)
        if (std::abs(icalrecurrencetype_day_position(r.by_day[i])) > 4) return false;
    for (std::size_t i = 0; i < month_days; ++i)
        if (r.by_month_day[i] == 0 || std::abs(r.by_month_day[i]) > 28) return false;
    return days > 0 || month_days > 0 || start.day <= 28;
}

// Whether a monthly or yearly rule yields a day in any period its series visits. libical searches
// for the next period with a day until the year 20000 and, between instances, without any bound, so
// a rule that never yields one must not reach it. A period's days depend only on its kind (length
// and first weekday of a month; leap year and weekday of 1 January), so one probe per kind the
// series visits decides. A probe runs the rule with an interval so large that libical's search
// leaves the range it serves after the probed period.
bool yields_days(const icalrecurrencetype& r, const icaltimetype& start) {
    const bool monthly = r.freq == ICAL_MONTHLY_RECURRENCE;
    if (!monthly && r.freq != ICAL_YEARLY_RECURRENCE) return true;
    if (every_period_yields(r, start)) return true;
    // Without BYDAY or BYMONTHDAY (and, yearly, BYYEARDAY or BYWEEKNO) the start's own day is the
    // rule's day, and a period too short to hold it holds none.
    const bool start_day_counts = count(r.by_day) == 0 && count(r.by_month_day) == 0 &&
                                  (monthly || (count(r.by_year_day) == 0 && count(r.by_week_no) == 0));
    icalrecurrencetype probe = r;
    probe.count = 0;
    probe.until = icaltimetype{};
    probe.interval = 32'767;

    std::bitset<28> seen;
    int year = start.year;
    int month = start.month;
    const int steps = monthly ? MONTHS_PER_CYCLE : YEARS_PER_CYCLE;
    for (int i = 0; i < steps && year <= LAST_RULE_YEAR; ++i) {
        const bool wanted = !monthly || count(r.by_month) == 0 || contains(r.by_month, month);
        const int length = detail::days_in_month(year, monthly ? month : start.month);
        const int kind = monthly ? (length - 28) * 7 + detail::weekday(year, month, 1)
                                 : (detail::is_leap(year) ? 7 : 0) + detail::weekday(year, 1, 1);
        if (wanted && !seen[static_cast<std::size_t>(kind)]) {
            seen.set(static_cast<std::size_t>(kind));
            icaltimetype at = start;
            at.year = year;
            at.month = monthly ? month : start.month;
            const bool fits = start.day <= length;
            at.day = std::min(start.day, length);
            if ((fits || !start_day_counts) && new_iterator(probe, at)) return true;
        }
        if (monthly) {
            const int next = month - 1 + r.interval;
            year += next / 12;
            month = next % 12 + 1;
        } else {
            year += r.interval;
        }
    }
    return false;
}

// The start of the series on its wall clock.
std::optional<Wall> wall_of(const ZoneChoice& zone, bool all_day, std::int64_t instant) {
    if (all_day) return instant;
    const auto offset = offset_at(zone, instant);
    if (!offset) return std::nullopt;
    return instant + offset->seconds;
}

// The wall-clock time before which no instant from `lower` on lies: the clock at `lower`, less what it
// is set back soon after, and less the length of a gap just before (readings in it keep the earlier
// offset, so they land after the gap's start).
std::optional<Wall> earliest_wall(const ZoneChoice& zone, bool all_day, std::int64_t lower) {
    if (all_day) return lower;
    const auto here = offset_at(zone, lower);
    if (!here) return std::nullopt;
    std::int64_t lowest = here->seconds;
    for (const std::int64_t near :
         {text::sat_sub(lower, LONGEST_CHANGE), text::sat_add(lower, LONGEST_CHANGE)})
        if (const auto offset = offset_at(zone, near))
            lowest = std::min<std::int64_t>(lowest, offset->seconds);
    return lower + lowest;
}

std::optional<std::int64_t> instant_of(const Rule& rule, Wall wall) {
    if (rule.all_day) return wall;
    return local_to(rule.zone, LocalTime{wall});
}

// Whether the clock shows `wall` at `instant`. Readings it never shows (in a gap) land up to a gap's
// length ahead of the readings after them; every other reading gives a later instant than all the
// readings before it, so only these may stop the iteration.
bool shown_at(const Rule& rule, Wall wall, std::int64_t instant) {
    if (rule.all_day) return true;
    const auto offset = offset_at(rule.zone, instant);
    return offset && instant + offset->seconds == wall;
}

// The start of the series on its wall clock: the reading it was written as, when that reading gives
// its instant (a start in a gap keeps the time the clock skipped), else the clock at the instant.
std::optional<Wall> start_wall(const ZoneChoice& zone, bool all_day, const ZonedTime& start) {
    if (!all_day && start.wall && local_to(zone, *start.wall) == start.instant) return start.wall->seconds;
    return wall_of(zone, all_day, start.instant);
}

// The rule read for this start, or absent when it is refused. UNTIL is ours and never reaches
// libical; we refuse RSCALE and SKIP (other calendars), UNTIL given twice, with COUNT, unreadable, or
// as a date on a series of date-times; libical refuses what it cannot read. A monthly or yearly rule
// that never yields a day is refused before libical runs it. Whether libical runs the rule from this
// start is runs_from_start's question.
std::optional<Rule> compile(std::string_view text, const ZonedTime& start, bool all_day) {
    Rule rule;
    rule.all_day = all_day;
    // A floating series: the local zone, asked once for the whole expansion.
    rule.zone = start.zone ? start.zone : local_zone();
    std::string for_libical;
    bool until_seen = false;
    for (std::size_t at = 0;;) {
        const std::size_t semi = text.find(';', at);
        const std::string_view piece = text.substr(at, semi == std::string_view::npos ? semi : semi - at);
        const std::size_t eq = piece.find('=');
        const std::string key = text::ascii_upper(text::trim(piece.substr(0, eq)));
        if (key == "RSCALE" || key == "SKIP") return std::nullopt;
        if (key == "UNTIL") {
            const std::string_view value =
                eq == std::string_view::npos ? "" : text::trim(piece.substr(eq + 1));
            if (until_seen || (!all_day && text::char_count(value) == 8)) return std::nullopt;
            const auto until = parse_value(value, false, rule.zone);
            if (!until) return std::nullopt;
            rule.until = until->instant;
            until_seen = true;
        } else {
            if (!for_libical.empty()) for_libical.push_back(';');
            for_libical.append(piece);
        }
        if (semi == std::string_view::npos) break;
        at = semi + 1;
    }

    const auto wall = start_wall(rule.zone, all_day, start);
    if (!wall || *wall < FIRST_RULE_WALL || *wall > LAST_RULE_WALL) return std::nullopt;
    rule.start = *wall;

    rule.recur = icalrecurrencetype_from_string(for_libical.c_str());
    if (rule.recur.freq == ICAL_NO_RECURRENCE || (until_seen && rule.recur.count > 0)) return std::nullopt;
    const icaltimetype dtstart = to_ical(rule.start, all_day);
    if (!yields_days(rule.recur, dtstart)) return std::nullopt;
    return rule;
}

bool runs_from_start(const Rule& rule) {
    return new_iterator(rule.recur, to_ical(rule.start, rule.all_day)) != nullptr;
}

template <std::size_t N>
bool distinct(const short (&list)[N]) {
    const std::size_t n = count(list);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (list[i] == list[j]) return false;
    return true;
}

// The instances in each period of a rule whose periods are all alike: up to weekly, with no BY part
// that filters candidates, no BYSETPOS and no repeated values. Its instances from the start are then
// a pattern that repeats every period, so any stretch of n periods holds n times as many. Zero for
// every other rule.
std::int64_t per_period(const icalrecurrencetype& r) {
    if (r.freq > ICAL_WEEKLY_RECURRENCE || count(r.by_set_pos) > 0 || count(r.by_month) > 0 ||
        count(r.by_month_day) > 0 || count(r.by_year_day) > 0 || count(r.by_week_no) > 0)
        return 0;
    // A BY part expands the candidates of coarser frequencies and filters those of finer ones.
    const auto expands = [&](std::size_t n, icalrecurrencetype_frequency finest) {
        return n == 0 || r.freq >= finest;
    };
    if (!expands(count(r.by_day), ICAL_WEEKLY_RECURRENCE) ||
        !expands(count(r.by_hour), ICAL_DAILY_RECURRENCE) ||
        !expands(count(r.by_minute), ICAL_HOURLY_RECURRENCE) ||
        !expands(count(r.by_second), ICAL_MINUTELY_RECURRENCE))
        return 0;
    if (!distinct(r.by_day) || !distinct(r.by_hour) || !distinct(r.by_minute) || !distinct(r.by_second))
        return 0;
    for (std::size_t i = 0; i < count(r.by_day); ++i)
        if (icalrecurrencetype_day_position(r.by_day[i]) != 0) return 0;
    if (contains(r.by_second, 60)) return 0;
    const auto at_least_one = [](std::size_t n) {
        return static_cast<std::int64_t>(std::max<std::size_t>(n, 1));
    };
    return at_least_one(count(r.by_day)) * at_least_one(count(r.by_hour)) * at_least_one(count(r.by_minute)) *
           at_least_one(count(r.by_second));
}

// Where the iterator begins for instants from `target` on. A rule up to weekly begins a whole number
// of periods after its start, as if it started there; with COUNT, only a rule whose periods are all
// alike, its count reduced by the instances skipped. A monthly or yearly rule uses libical's own
// restart, which cannot count. Other rules with COUNT run from their start.
struct Plan {
    enum class Begin { at_start, shifted, restarted, ended } how = Begin::at_start;
    Wall begin = 0;
    int count = 0; // the COUNT the iterator runs with
};

Plan plan(const Rule& rule, std::optional<Wall> target) {
    Plan p{Plan::Begin::at_start, rule.start, rule.recur.count};
    if (!target || *target <= rule.start) return p;
    if (rule.recur.freq == ICAL_MONTHLY_RECURRENCE || rule.recur.freq == ICAL_YEARLY_RECURRENCE) {
        if (rule.recur.count > 0) return p;
        return Plan{Plan::Begin::restarted, *target, 0};
    }
    const std::int64_t period = std::int64_t{rule.recur.interval} * unit_seconds(rule.recur.freq);
    // An all-day series steps whole days; a finer rule on one runs from its start.
    if (rule.all_day && period % SECONDS_PER_DAY != 0) return p;
    const std::int64_t periods = (*target - rule.start) / period;
    if (periods == 0) return p;
    if (rule.recur.count > 0) {
        const std::int64_t each = per_period(rule.recur);
        if (each == 0) return p;
        const std::int64_t skipped = text::sat_mul(periods, each);
        if (skipped >= rule.recur.count) return Plan{Plan::Begin::ended, rule.start, 0};
        p.count = rule.recur.count - static_cast<int>(skipped);
    }
    p.how = Plan::Begin::shifted;
    p.begin = rule.start + periods * period;
    return p;
}

Iterator iterator(const Rule& rule, const Plan& p, Wall fence) {
    if (p.how == Plan::Begin::ended) return nullptr;
    icalrecurrencetype recur = rule.recur;
    recur.count = p.count;
    recur.until = to_ical(std::max(fence, FIRST_RULE_WALL), rule.all_day);
    if (p.how == Plan::Begin::shifted) return new_iterator(recur, to_ical(p.begin, rule.all_day));
    Iterator it = new_iterator(recur, to_ical(rule.start, rule.all_day));
    if (it && p.how == Plan::Begin::restarted &&
        icalrecur_iterator_set_start(it.get(), to_ical(p.begin, rule.all_day)) == 0)
        return nullptr;
    return it;
}

// The wall-clock point past which the iterator has nothing more to give us, and whether stopping
// there means the series is complete (UNTIL or the upper bound) or only that we stopped looking
// (the work budget, the last year libical serves).
struct Fence {
    Wall at = LAST_RULE_WALL;
    bool complete = false;
    void tighten(Wall w, bool ends) {
        if (w < at) *this = Fence{w, ends};
    }
};

// The recurrence set of an event's props and the rule read for it; with `check_start`, absent also
// when libical cannot run the rule from the start.
std::optional<std::pair<RecurrenceSet, Rule>> prepare(std::span<const Prop> props, const ZonedTime& start,
                                                      bool check_start) {
    const auto rrule =
        std::find_if(props.begin(), props.end(), [](const Prop& p) { return p.name == "RRULE"; });
    if (rrule == props.end()) return std::nullopt;
    const auto dtstart =
        std::find_if(props.begin(), props.end(), [](const Prop& p) { return p.name == "DTSTART"; });
    const bool all_day = dtstart != props.end() && is_date(*dtstart);

    RecurrenceSet set;
    set.start = start;
    set.all_day = all_day;
    const std::string_view written = text::trim(rrule->value);
    auto rule = compile(written, start, all_day);
    if (rule) {
        set.rule = std::string(written);
    } else {
        // UNTIL as a date or a wall-clock time becomes the last second of that day, or that time, in
        // the series' zone, written in UTC.
        std::string rewritten;
        bool changed = false;
        for (std::size_t at = 0;;) {
            const std::size_t semi = written.find(';', at);
            std::string_view piece = written.substr(at, semi == std::string_view::npos ? semi : semi - at);
            const std::size_t eq = piece.find('=');
            std::string replaced;
            if (eq != std::string_view::npos && text::iequals(text::trim(piece.substr(0, eq)), "UNTIL")) {
                const std::string_view value = text::trim(piece.substr(eq + 1));
                std::optional<std::int64_t> wall;
                if (text::char_count(value) == 8) {
                    if (const auto day = detail::read_date(value))
                        wall = detail::seconds_of(*day) + SECONDS_PER_DAY - 1;
                } else if (!value.ends_with('Z') && !value.ends_with('z')) {
                    wall = detail::read_date_time(value);
                }
                if (const auto until = wall ? local_to(start.zone, LocalTime{*wall}) : std::nullopt) {
                    replaced = "UNTIL=" + utc_stamp(*until);
                    piece = replaced;
                    changed = true;
                }
            }
            if (at > 0) rewritten.push_back(';');
            rewritten.append(piece);
            if (semi == std::string_view::npos) break;
            at = semi + 1;
        }
        if (changed) rule = compile(rewritten, start, all_day);
        if (!rule) return std::nullopt;
        set.rule = std::move(rewritten);
    }
    // UNTIL never reaches libical, so its verdict is the same for both forms.
    if (check_start && !runs_from_start(*rule)) return std::nullopt;

    for (const std::string_view name : {"EXDATE", "RDATE"}) {
        auto& into = name == "EXDATE" ? set.excluded : set.added;
        for (const auto& p : props) {
            if (p.name != name) continue;
            const auto type = p.param("VALUE");
            if (type && text::iequals(*type, "PERIOD")) continue;
            const bool date = type && text::iequals(*type, "DATE");
            const ZoneChoice zone = tz_of(p.params);
            std::string_view rest = p.value;
            for (std::size_t at = 0;;) {
                const std::size_t comma = rest.find(',', at);
                const auto item = rest.substr(at, comma == std::string_view::npos ? comma : comma - at);
                if (const auto value = parse_value(item, date, zone)) into.push_back(value->instant);
                if (comma == std::string_view::npos) break;
                at = comma + 1;
            }
        }
    }
    return std::pair{std::move(set), std::move(*rule)};
}

// The set's instants under its rule; absent when libical cannot run the rule from its start.
std::optional<Expansion> run(const Rule& rule, const RecurrenceSet& set, std::size_t limit) {
    Expansion out;

    std::vector<std::int64_t> excluded = set.excluded;
    std::sort(excluded.begin(), excluded.end());
    // UNTIL bounds the rule's instants only; added ones stand on their own.
    const auto wanted = [&](std::int64_t at) {
        return (!set.lower || at >= *set.lower) && (!set.upper || at <= *set.upper) &&
               !std::binary_search(excluded.begin(), excluded.end(), at);
    };
    const auto wall_near = [&](std::int64_t instant, std::int64_t slack) -> std::optional<Wall> {
        const auto w = wall_of(rule.zone, rule.all_day, instant);
        if (!w) return std::nullopt;
        return text::sat_add(*w, slack);
    };

    std::optional<Wall> target;
    if (set.lower) target = earliest_wall(rule.zone, rule.all_day, *set.lower);
    const Plan start_at = plan(rule, target);

    Fence fence;
    for (const auto bound : {rule.until, set.upper})
        if (bound)
            if (const auto w = wall_near(*bound, CLOCK_SLACK)) fence.tighten(*w, true);
    fence.tighten(text::sat_add(start_at.begin, budget_span(rule.recur)), false);

    // Past this instant nothing more is wanted. Instants come out of order only after readings in a
    // gap, so a reading the clock shows past it ends the run (see shown_at).
    std::optional<std::int64_t> stop = set.upper;
    if (rule.until) stop = stop ? std::min(*stop, *rule.until) : *rule.until;

    // The rule's instants so far, ascending and without repeats: they arrive in order except after
    // readings in a gap.
    std::vector<std::int64_t> instants;
    const auto keep = [&](std::int64_t at) {
        if (instants.empty() || at > instants.back()) {
            instants.push_back(at);
            return;
        }
        const auto pos = std::lower_bound(instants.begin(), instants.end(), at);
        if (*pos != at) instants.insert(pos, at);
    };
    // Whether the first `limit` instants are all in, once a reading the clock shows gives `at`: every
    // later instant lies after it.
    const auto filled = [&](std::int64_t at) {
        const auto upto = std::upper_bound(instants.begin(), instants.end(), at) - instants.begin();
        return static_cast<std::size_t>(upto) >= limit;
    };
    std::size_t produced = 0;
    bool exhausted = true;
    bool complete = false;
    auto it = iterator(rule, start_at, fence.at);
    // Begun elsewhere, the iterator may fail where the rule itself runs (past the years libical
    // serves): then the window is simply empty.
    if (!it && (start_at.how == Plan::Begin::at_start || !runs_from_start(rule))) return std::nullopt;
    if (it) {
        exhausted = false;
        for (std::size_t step = 0; step < MAX_RULE_STEPS; ++step) {
            const icaltimetype t = icalrecur_iterator_next(it.get());
            if (is_null(t)) {
                exhausted = true;
                break;
            }
            ++produced;
            const Wall w = from_ical(t);
            const auto at = instant_of(rule, w);
            if (!at) continue;
            const bool past_stop = stop && *at > *stop;
            if ((past_stop || instants.size() > limit) && shown_at(rule, w, *at) &&
                (past_stop || filled(*at))) {
                complete = past_stop;
                break;
            }
            if (past_stop || (rule.until && *at > *rule.until) || !wanted(*at)) continue;
            keep(*at);
        }
    }
    if (exhausted)
        complete = fence.complete || start_at.how == Plan::Begin::ended ||
                   (start_at.count > 0 && produced >= static_cast<std::size_t>(start_at.count));

    for (const std::int64_t at : set.added)
        if (wanted(at)) instants.push_back(at);
    std::sort(instants.begin(), instants.end());
    instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
    if (instants.size() > limit) {
        instants.resize(limit);
        out.limited = true;
    }
    if (!complete) out.limited = true;
    out.instants = std::move(instants);
    return out;
}

} // namespace

std::optional<RecurrenceSet> rule_set(std::span<const Prop> props, const ZonedTime& start) {
    init::ensure();
    auto prepared = prepare(props, start, true);
    if (!prepared) return std::nullopt;
    return std::move(prepared->first);
}

Expansion expand(const RecurrenceSet& set, std::size_t limit) {
    init::ensure();
    const auto rule = compile(set.rule, set.start, set.all_day);
    if (!rule) return {};
    return run(*rule, set, limit).value_or(Expansion{});
}

} // namespace mail_core::ical

namespace mail_core::detail {

using ical::Expansion;

std::optional<Expansion> series_instants(std::span<const ical::Prop> props, const ical::ZonedTime& start,
                                         std::optional<std::int64_t> lower, std::optional<std::int64_t> upper,
                                         std::size_t limit) {
    init::ensure();
    auto prepared = ical::prepare(props, start, false);
    if (!prepared) return std::nullopt;
    prepared->first.lower = lower;
    prepared->first.upper = upper;
    return ical::run(prepared->second, prepared->first, limit);
}

} // namespace mail_core::detail
