// Automatic replies: the settings' JSON, `checked`, the script text line by line, reading it back
// (also cut at every byte and with text that imitates the comment lines), and, where Dovecot's sievec
// is installed, that every generated script compiles.
#include "mail_core/vacation.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

namespace vacation_test {

namespace {

namespace vc = mail_core::vacation;
namespace json = mail_core::json;
using vc::Vacation;
using Kind = vc::VacationError::Kind;

const std::vector<std::string> ME{"me@example.org"};

// Starts from the default settings and lets the callback alter them, so a case names just the
// fields that matter to it and the rest follow the defaults.
Vacation with(auto&& change) {
    Vacation v;
    change(v);
    return v;
}

TEST(Vacation, DefaultsAndJson) {
    const Vacation v;
    EXPECT_FALSE(v.enabled);
    EXPECT_EQ(v.subject, "Out of office");
    EXPECT_EQ(v.message, "");
    EXPECT_EQ(v.start, std::nullopt);
    EXPECT_EQ(v.end, std::nullopt);
    // These defaults matter beyond this test: other cases here use `Vacation{}` as the expected
    // result when a field is missing or blank.
    EXPECT_EQ(v.days, 1u);
    EXPECT_EQ(json::to_text(v),
              R"({"enabled":false,"subject":"Out of office","message":"","start":null,"end":null,"days":1})");
    const Vacation full{true, "Away \"now\" \\", "line 1\nline\t2\r\x01", "2025-07-01", "2025-07-14", 7};
    EXPECT_EQ(json::to_text(full),
              R"({"enabled":true,"subject":"Away \"now\" \\","message":"line 1\nline\t2\r\u0001",)"
              R"("start":"2025-07-01","end":"2025-07-14","days":7})");
    EXPECT_EQ(json::from_text<Vacation>(json::to_text(full)), full);
}

// Settings are read from an object or from an array in field order. Fields that are absent keep
// their defaults and unknown keys are skipped, but a key given twice is refused even when both
// values agree.
TEST(Vacation, JsonReading) {
    struct Case {
        std::string_view text;
        std::optional<Vacation> read; // absent: refused
    };
    // 4294967295 is the largest 32-bit unsigned value, so one more is refused, as are negative and
    // fractional numbers. `null` is accepted for the two dates, where it means no date, but not
    // for `days` or `enabled`. An array may stop early, even at `[]`; with a seventh element it is
    // refused, since there are six fields.
    const Case cases[] = {
        {"{}", Vacation{}},
        {R"({"days":5,"unknown":[1,2]})", with([](Vacation& v) { v.days = 5; })},
        {R"({"start":null,"end":"2025-01-02"})", with([](Vacation& v) { v.end = "2025-01-02"; })},
        {R"({"days":4294967295})", with([](Vacation& v) { v.days = 4'294'967'295u; })},
        {R"([])", Vacation{}},
        {R"([true,"S"])", with([](Vacation& v) {
             v.enabled = true;
             v.subject = "S";
         })},
        {R"([false,"S","M",null,"2025-01-02",3])", with([](Vacation& v) {
             v.subject = "S";
             v.message = "M";
             v.end = "2025-01-02";
             v.days = 3;
         })},
        {R"([false,"S","M",null,null,3,0])", std::nullopt},
        {R"({"days":4294967296})", std::nullopt},
        {R"({"days":-1})", std::nullopt},
        {R"({"days":1.5})", std::nullopt},
        {R"({"days":null})", std::nullopt},
        {R"({"enabled":null})", std::nullopt},
        {R"({"subject":1})", std::nullopt},
        {R"({"start":5})", std::nullopt},
        {R"({"enabled":true,"enabled":true})", std::nullopt},
        {R"("enabled")", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = json::from_text<Vacation>(c.text);
        EXPECT_EQ(r.has_value(), c.read.has_value()) << c.text;
        // A mismatch in presence has already been reported above, and the values may be
        // dereferenced only when both exist.
        if (r && c.read) {
            EXPECT_EQ(*r, *c.read) << c.text;
        }
    }
}

// `checked` returns a corrected copy for input it can repair. Refusals are left to the next test.
TEST(Vacation, CheckedNormalises) {
    struct Case {
        Vacation in;
        Vacation out;
    };
    // Days are brought into 1 to 30, the subject is cut at 200 characters and the message at 8000.
    // A blank subject becomes the default one. The subject of 199 letters plus " b" shows the
    // order of steps: cutting its 201 characters to 200 leaves a blank at the end, which still has
    // to be trimmed, so 199 remain.
    const Case cases[] = {
        {with([](Vacation& v) { v.days = 0; }), with([](Vacation& v) { v.days = 1; })},
        {with([](Vacation& v) { v.days = 31; }), with([](Vacation& v) { v.days = 30; })},
        {with([](Vacation& v) { v.days = 30; }), with([](Vacation& v) { v.days = 30; })},
        {with([](Vacation& v) { v.days = 4'294'967'295u; }), with([](Vacation& v) { v.days = 30; })},
        {with([](Vacation& v) { v.subject = " \t \t"; }), Vacation{}},
        {with([](Vacation& v) { v.subject = std::string(250, 'a'); }),
         with([](Vacation& v) { v.subject = std::string(200, 'a'); })},
        {with([](Vacation& v) { v.subject = std::string(199, 'a') + " b"; }),
         with([](Vacation& v) { v.subject = std::string(199, 'a'); })},
        {with([](Vacation& v) { v.subject = " Away\nuntil\r\tMonday\xC2\x85 "; }),
         with([](Vacation& v) { v.subject = "AwayuntilMonday"; })},
        {with([](Vacation& v) {
             // In a message the line feeds stay, while tabs and carriage returns are removed
             // without leaving a blank: "am\taway" becomes "amaway", and the lone \r before "Back"
             // doesn't turn into a line break. White space at both ends is trimmed. A subject, by
             // contrast, loses its line feeds too.
             v.enabled = true;
             v.message = "\r\n\n  Hello,\r\n\r\nI am\taway.\rBack soon.\n\n ";
         }),
         with([](Vacation& v) {
             v.enabled = true;
             v.message = "Hello,\n\nI amaway.Back soon.";
         })},
        {with([](Vacation& v) { v.message = std::string(8'001, 'm'); }),
         with([](Vacation& v) { v.message = std::string(8'000, 'm'); })},
        {with([](Vacation& v) {
             // Dates are trimmed before they are validated, so blanks and tabs around a good date
             // do no harm.
             v.start = " 2024-02-29 ";
             v.end = "\t2024-03-01";
         }),
         with([](Vacation& v) {
             v.start = "2024-02-29";
             v.end = "2024-03-01";
         })},
        {with([](Vacation& v) {
             // A blank date counts as no date and not as a malformed one.
             v.start = "  ";
             v.end = "";
         }),
         Vacation{}},
        {with([](Vacation& v) {
             // First and last day may be the same: the order check refuses an end before the
             // start, not an equal one.
             v.start = "2025-07-01";
             v.end = "2025-07-01";
         }),
         with([](Vacation& v) {
             v.start = "2025-07-01";
             v.end = "2025-07-01";
         })},
        {with([](Vacation& v) { v.end = "2000-02-29"; }), with([](Vacation& v) { v.end = "2000-02-29"; })},
    };
    for (const auto& c : cases) {
        const auto r = vc::checked(c.in);
        // An assertion that ends the test, because the next line dereferences the result.
        ASSERT_TRUE(r) << json::to_text(c.in);
        EXPECT_EQ(*r, c.out) << json::to_text(c.in);
    }
}

// Dates must have the exact form of four, two and two ASCII digits joined by hyphens, and must
// exist in the calendar. 1900 is no leap year because it divides by 100 but not by 400, whereas
// the 2000-02-29 of the previous test is accepted. A sign, a trailing "T" and full-width digits
// are refused as well.
TEST(Vacation, CheckedRefuses) {
    struct Case {
        Vacation in;
        Kind kind;
    };
    // Builds settings whose start date is `s`. Capturing by reference is fine here because `with`
    // runs the callback before it returns.
    auto start = [](std::string s) { return with([&](Vacation& v) { v.start = s; }); };
    const Case cases[] = {
        {start("2025-02-29"), Kind::dates},
        {start("1900-02-29"), Kind::dates},
        {start("2024-2-29"), Kind::dates},
        {start("2024/02/29"), Kind::dates},
        {start("2024-13-01"), Kind::dates},
        {start("2024-00-10"), Kind::dates},
        {start("2024-04-31"), Kind::dates},
        {start("2024-04-00"), Kind::dates},
        {start("2024-04-01T"), Kind::dates},
        {start("+024-04-01"), Kind::dates},
        {start("２０２４-04-01"), Kind::dates},
        {with([](Vacation& v) { v.end = "tomorrow"; }), Kind::dates},
        {with([](Vacation& v) {
             v.start = "2025-07-14";
             v.end = "2025-07-01";
         }),
         Kind::order},
        {with([](Vacation& v) {
             v.enabled = true;
             // Nothing but white space and control characters, so the message is empty once it has
             // been cleaned. The emptiness check therefore has to look at the cleaned text.
             v.message = " \n\t\r\n ";
         }),
         Kind::empty_message},
        // The first failing check decides.
        {with([](Vacation& v) {
             // The reply is enabled with an empty message, which would be refused too, but the
             // date that doesn't exist is reported first.
             v.enabled = true;
             v.start = "2025-02-30";
         }),
         Kind::dates},
        {with([](Vacation& v) {
             v.enabled = true;
             // Both dates are valid here, so their order is judged next, still before the empty
             // message.
             v.start = "2025-02-03";
             v.end = "2025-02-01";
         }),
         Kind::order},
    };
    for (const auto& c : cases) {
        const auto r = vc::checked(c.in);
        ASSERT_FALSE(r) << json::to_text(c.in);
        EXPECT_EQ(r.error().kind, c.kind) << json::to_text(c.in);
    }
    EXPECT_EQ(vc::VacationError{Kind::dates}.message(), "Choose the dates again.");
    EXPECT_EQ(vc::VacationError{Kind::order}.message(), "The last day is before the first.");
    EXPECT_EQ(vc::VacationError{Kind::empty_message}.message(), "Write the reply people will get.");
    // An empty message is refused only for an enabled reply; settings that are switched off may be
    // stored without one.
    EXPECT_TRUE(vc::checked(with([](Vacation& v) { v.message = "  "; })));
}

// Quotes and backslashes get a backslash in front, while line breaks and tabs go into the Sieve
// string as they are. A "#" at the start of a later line gets one as well: Sieve reads an unneeded
// escape as the bare character, so the reply's text doesn't change.
TEST(Vacation, Quoted) {
    struct Case {
        std::string_view text, quoted;
    };
    // The first line needs no such escape because the opening quote stands before it, and " #c" is
    // left alone because a blank does. In the case with the imitated comment, the "#" after each
    // line feed is escaped, and so are the quotes around "x".
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        {R"(\")", R"("\\\"")"},
        {"two\nlines\r\n\ttab", "\"two\nlines\r\n\ttab\""},
        // A line of the string must never start like one of the script's comment lines.
        {"# first stays", "\"# first stays\""},
        {"a\n# tovik-mail-previous: \"x\"\n#", "\"a\n\\# tovik-mail-previous: \\\"x\\\"\n\\#\""},
        {"a #b\n #c", "\"a #b\n #c\""},
    };
    for (const auto& c : cases) EXPECT_EQ(vc::quoted(c.text), c.quoted) << c.text;
}

constexpr std::string_view NOTICE =
    "# Tovik Mail out of office. Change it in Tovik Mail: edits here are replaced.\n";

// The order of the parts is fixed: the notice, the settings as one line of JSON, the previous
// script's name if there is one, `require`, the reply, and last the include. `require` lists
// "date" and "relational" only when a date is set, and "include" only with a previous script. The
// first case shows that `enabled` being false doesn't remove the `vacation` command.
TEST(Vacation, ScriptLines) {
    struct Case {
        Vacation v;
        std::vector<std::string> addresses;
        std::optional<std::string_view> previous;
        std::string script;
    };
    const Case cases[] = {
        {Vacation{}, ME, std::nullopt,
         std::string(NOTICE) +
             "# tovik-mail-settings: "
             R"({"enabled":false,"subject":"Out of office","message":"","start":null,"end":null,"days":1})"
             "\n"
             "require [\"vacation\"];\n"
             "vacation :days 1 :subject \"Out of office\" :addresses [\"me@example.org\"] \"\";\n"},
        {with([](Vacation& v) {
             v.enabled = true;
             v.message = "Back on Monday.\nThanks";
             // With an end date alone, the condition has just the "le" test; a start date alone
             // gives just the "ge" test, and both dates give both, start first. Without dates the
             // command stands unconditionally.
             v.end = "2025-07-14";
             // The settings line keeps the 0 as given, so reading the script returns what was
             // passed in, while the command itself is written with `:days 1`.
             v.days = 0;
         }),
         {"me@example.org", "alias@example.org"},
         std::nullopt,
         std::string(NOTICE) +
             "# tovik-mail-settings: "
             R"({"enabled":true,"subject":"Out of office","message":"Back on Monday.\nThanks","start":null,)"
             R"("end":"2025-07-14","days":0})"
             "\n"
             "require [\"vacation\", \"date\", \"relational\"];\n"
             "if allof (currentdate :value \"le\" \"date\" \"2025-07-14\") {\n"
             "    vacation :days 1 :subject \"Out of office\" :addresses [\"me@example.org\", "
             "\"alias@example.org\"] "
             "\"Back on Monday.\nThanks\";\n"
             "}\n"},
        {with([](Vacation& v) {
             v.subject = "Away \"now\"";
             v.start = "2025-07-01";
             v.end = "2025-07-14";
             // The upper limit of 30 belongs to `checked`; `script` writes 99 in both places.
             // Callers who want the limit have to run `checked` first.
             v.days = 99;
         }),
         {},
         "old \"rules\"",
         std::string(NOTICE) +
             "# tovik-mail-settings: "
             R"({"enabled":false,"subject":"Away \"now\"","message":"","start":"2025-07-01","end":"2025-07-14",)"
             R"("days":99})"
             "\n"
             "# tovik-mail-previous: \"old \\\"rules\\\"\"\n"
             "require [\"vacation\", \"date\", \"relational\", \"include\"];\n"
             "if allof (currentdate :value \"ge\" \"date\" \"2025-07-01\", currentdate :value \"le\" "
             "\"date\" "
             "\"2025-07-14\") {\n"
             "    vacation :days 99 :subject \"Away \\\"now\\\"\" :addresses [] \"\";\n"
             "}\n"
             "include :personal \"old \\\"rules\\\"\";\n"},
        {with([](Vacation& v) { v.start = "2025-07-01"; }), ME, "roundcube",
         std::string(NOTICE) +
             "# tovik-mail-settings: "
             R"({"enabled":false,"subject":"Out of office","message":"","start":"2025-07-01","end":null,"days":1})"
             "\n"
             "# tovik-mail-previous: \"roundcube\"\n"
             "require [\"vacation\", \"date\", \"relational\", \"include\"];\n"
             "if allof (currentdate :value \"ge\" \"date\" \"2025-07-01\") {\n"
             "    vacation :days 1 :subject \"Out of office\" :addresses [\"me@example.org\"] \"\";\n"
             "}\n"
             "include :personal \"roundcube\";\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(vc::script(c.v, c.addresses, c.previous), c.script);
}

// A script that names itself as the previous one would include itself. Writing therefore treats
// its own name as no previous script, and reading ignores the name if a stored text has it.
TEST(Vacation, OwnScriptIsNeverThePreviousOne) {
    const Vacation v;
    EXPECT_EQ(vc::script(v, ME, vc::SCRIPT_NAME), vc::script(v, ME, std::nullopt));
    // `{}` is enough for a settings line and reads as the defaults, so only the previous name can
    // decide this comparison.
    const std::string text =
        std::string(NOTICE) + "# tovik-mail-settings: {}\n# tovik-mail-previous: \"tovik-mail\"\n";
    EXPECT_EQ(vc::read(text), (vc::Stored{Vacation{}, std::nullopt}));
}

TEST(Vacation, ReadRoundTrips) {
    // The message imitates both comment lines and contains a quote that would end the string
    // early. In the settings line its line breaks are JSON escapes, so it stays on one line; in
    // the command the "#" at a line start is escaped. Neither copy can then pass for a real
    // comment line.
    const Vacation tricky{true,
                          "Away \"now\" \\ \xE2\x80\xA8",
                          "Hi,\n# tovik-mail-previous: \"evil\"\n# tovik-mail-settings: {\"enabled\":false}\n"
                          "\"; discard; \"\n\\",
                          "2025-07-01",
                          std::nullopt,
                          3};
    const Vacation plain;
    // Two settings with two previous names. The name "a\nb\"c" has a line break and a quote, so it
    // has to be written on its comment line in an escaped form for the line to stay whole.
    for (const auto& v : {plain, tricky})
        for (const auto previous :
             {std::optional<std::string_view>{}, std::optional<std::string_view>{"a\nb\"c"}}) {
            const auto text = vc::script(v, ME, previous);
            const auto r = vc::read(text);
            ASSERT_TRUE(r) << text;
            EXPECT_EQ(r->settings, v) << text;
            EXPECT_EQ(r->previous, previous ? std::optional<std::string>(*previous) : std::nullopt) << text;
        }
}

// A comment line counts only if it begins at the very start of a line with the exact prefix,
// including case and single blanks. Without a settings line that can be read there is no result,
// whereas a previous line that can't be read merely leaves the name absent.
TEST(Vacation, ReadCommentLines) {
    struct Case {
        std::string text;
        std::optional<vc::Stored> read;
    };
    // Adds the exact prefix, so that a case can show the JSON alone or put something in front of
    // it.
    const auto settings = [](std::string_view json) { return "# tovik-mail-settings: " + std::string(json); };
    const Vacation away = with([](Vacation& v) { v.subject = "Away"; });
    // The first line of each kind decides: a broken settings line isn't rescued by a good one
    // below it, and `previous: 5` hides the later "later". The two kinds may come in either order
    // and end in \r\n. Blanks after the value are allowed, other text is not. `[]` is refused here
    // although the plain JSON reader accepts it as the defaults.
    const Case cases[] = {
        {settings("{}"), vc::Stored{}},
        {settings(R"( {"subject":"Away"} )") + "\r\nkeep;\r\n", vc::Stored{away, std::nullopt}},
        {"require [\"x\"];\n# tovik-mail-previous: \"p\"\r\n" + settings(R"({"subject":"Away"})"),
         vc::Stored{away, "p"}},
        {settings("{\"subject\":") + "\n" + settings("{}"), std::nullopt},
        {settings("{} x"), std::nullopt},
        {settings("[]"), std::nullopt},
        {settings(R"({"days":-1})"), std::nullopt},
        {settings(R"({"days":1,"days":1})"), std::nullopt},
        {" " + settings("{}"), std::nullopt},
        {"#  tovik-mail-settings: {}", std::nullopt},
        {"# tovik-mail-settings:{}", std::nullopt},
        {"# Tovik-mail-settings: {}", std::nullopt},
        {"", std::nullopt},
        {settings("{}") + "\n# tovik-mail-previous: 5\n# tovik-mail-previous: \"later\"\n", vc::Stored{}},
        {settings("{}") + "\n# tovik-mail-previous: \"p\" \n", vc::Stored{Vacation{}, "p"}},
        {settings("{}") + "\n# tovik-mail-previous: \"p\"x\n", vc::Stored{}},
        {settings("{}") + "\n# tovik-mail-previous: \n", vc::Stored{}},
    };
    for (const auto& c : cases) EXPECT_EQ(vc::read(c.text), c.read) << c.text;
}

// A script that was stored incompletely must not be read as different settings. A cut inside the
// settings line leaves JSON that doesn't parse, and so no result; a cut after it gives the full
// settings.
TEST(Vacation, EveryCutReadsAsTheWholeOrNothing) {
    const Vacation v{true, "Away", "Back\nsoon", "2025-07-01", "2025-07-14", 2};
    const std::string text = vc::script(v, ME, "previous");
    // The bound is inclusive, so the complete text is tested too.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const auto r = vc::read(std::string_view(text).substr(0, cut));
        if (!r) continue;
        EXPECT_EQ(r->settings, v) << cut;
        // The name may be missing when the cut falls before its end, but a shortened one such as
        // "prev" must never be returned.
        if (r->previous) {
            EXPECT_EQ(*r->previous, "previous") << cut;
        }
    }
}

// Compiles each script with Dovecot's sievec against a scratch script directory that also holds
// the previous script, so `include :personal` resolves.
TEST(Vacation, ScriptsCompileWithSievec) {
    const std::filesystem::path sievec = "/usr/bin/sievec";
    // Skipping, unlike passing, shows in the test report that nothing was compiled.
    if (!std::filesystem::exists(sievec)) GTEST_SKIP() << "sievec is not installed";
    // The process id keeps test runs that happen at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("vacation-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "scripts");
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before `sievec` starts. The same holds for the two other files written here.
    std::ofstream(dir / "sievec.conf")
        << "plugin {\n  sieve = file:" << (dir / "scripts").string() << "\n}\n";
    // The file name must match the previous name "before" in the cases below, or the include has
    // nothing to resolve to.
    std::ofstream(dir / "scripts" / "before.sieve") << "keep;\n";

    // The quotes, the backslash on its own line and the imitated settings line would each break or
    // alter the script if they were written without escaping.
    const Vacation tricky{true,
                          "R\xC3\xA9ponse \"auto\" \\",
                          "Hello,\n# tovik-mail-settings: {}\n\"; discard; \"\n\\\n\nBye",
                          "2024-02-29",
                          "2024-03-10",
                          30};
    struct Case {
        Vacation v;
        std::optional<std::string_view> previous;
    };
    const Case cases[] = {
        {Vacation{}, std::nullopt},
        {tricky, std::nullopt},
        {tricky, "before"},
        {with([](Vacation& v) { v.end = "2025-01-01"; }), "before"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto file = dir / ("case" + std::to_string(n++) + ".sieve");
        std::ofstream(file, std::ios::binary) << vc::script(c.v, ME, c.previous);
        // The arguments are the configuration, the script and the output file, in that order.
        // Single quotes keep the shell from splitting the paths, and `2>&1` puts the compiler's
        // messages into the test output. The cases share one output file, since only the exit
        // status counts.
        const std::string command = sievec.string() + " -c '" + (dir / "sievec.conf").string() + "' '" +
                                    file.string() + "' '" + (dir / "out.svbin").string() + "' 2>&1";
        // An expectation rather than an assertion: a failing script doesn't leave the function, so
        // the other cases still run and the directory is removed below.
        EXPECT_EQ(std::system(command.c_str()), 0) << vc::script(c.v, ME, c.previous);
    }
    std::filesystem::remove_all(dir);
}

} // namespace

} // namespace vacation_test
