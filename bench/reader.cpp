// Throughput of the message reader and the sanitizer on a generated corpus (plain text, HTML, and
// multipart messages with attachments, 1 KB to 10 MB): MB/s of parse_summary, parse_body and
// sanitize_html, the summary's time against GMime's bare parse of the same bytes, and the sanitizer's
// against gumbo's bare parse of the same HTML (the floor of any sanitizer built on it). Each time is
// the median of repeated measurements, as the machine may be shared.
// Run: build/<tree>/bench/reader [seconds per measurement, default 0.5]
#include <gmime/gmime.h>
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mail_core/base64.hpp"
#include "mail_core/init.hpp"
#include "mail_core/message.hpp"
#include "mail_core/sanitize.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The text depends only on `bytes` and `seed`, as the unsigned arithmetic wraps, so every run
// measures the same corpus. It ends on a whole word, so it may run a few bytes over `bytes` but
// never splits the two-byte é.
std::string words(std::size_t bytes, unsigned seed) {
    static const char* const vocabulary[] = {"mail",    "reader", "quarterly", "report", "caf\xC3\xA9",
                                             "meeting", "the",    "of",        "and",    "invoice"};
    std::string out;
    std::size_t line = 0;
    while (out.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        // Takes the upper half of the state, as the low bits of such a generator repeat after very
        // few steps.
        out += vocabulary[(seed >> 16) % 10];
        if (++line % 12 == 0)
            out += "\r\n";
        else
            out += ' ';
    }
    return out;
}

// Adds whole rows until `bytes` is reached, then closes the table, so the result is a little
// longer. A row is about 500 bytes, 300 of them words: for 1,024 bytes, the 72-byte opening and
// two rows are enough.
std::string html_body(std::size_t bytes) {
    std::string out = "<html><head><style>p{color:#333}</style></head><body><table width=\"600\">";
    for (unsigned i = 0; out.size() < bytes; ++i) {
        out += "<tr><td style=\"padding: 4px; color: #333; font-family: Arial\"><p>" + words(300, i) +
               " <a href=\"https://example.test/" + std::to_string(i) +
               "\">link</a> <b>bold</b> &amp; "
               "<img src=\"https://example.test/" +
               std::to_string(i) + ".png\" width=\"10\"></p></td></tr>\r\n";
    }
    return out + "</table></body></html>";
}

// Ends with the blank line between headers and body, so a caller appends the body directly.
std::string headers(const char* content_type) {
    return std::string("From: Sender <sender@example.test>\r\nTo: a@example.test, \"B\" <b@example.test>\r\n"
                       "Subject: =?utf-8?q?Quarterly_report?=\r\nDate: Tue, 01 Jul 2003 10:52:37 +0200\r\n"
                       "Message-ID: <bench@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: ") +
           content_type + "\r\n\r\n";
}

std::string base64_lines(const std::string& bytes) {
    const std::string b = mail_core::base64::encode(bytes);
    std::string out;
    // MIME allows at most 76 characters on an encoded line. `substr` shortens the last piece, and
    // its line break lets a boundary follow directly.
    for (std::size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
    return out;
}

// `bytes` is the least size of the body alone for plain and HTML, but of the whole message for
// multipart, which any other `kind` gives.
std::string message(const std::string& kind, std::size_t bytes) {
    if (kind == "plain") return headers("text/plain; charset=utf-8") + words(bytes, 1);
    if (kind == "html") return headers("text/html; charset=utf-8") + html_body(bytes);
    // multipart: a small alternative body and attachments making up the rest
    std::string m = headers("multipart/mixed; boundary=\"b1\"") +
                    "--b1\r\nContent-Type: multipart/alternative; "
                    "boundary=\"b2\"\r\n\r\n--b2\r\nContent-Type: text/plain\r\n\r\n" +
                    words(2000, 2) + "\r\n--b2\r\nContent-Type: text/html\r\n\r\n" + html_body(4000) +
                    "\r\n--b2--\r\n";
    // An attachment takes a quarter of `bytes` before base64 and about 0.34 of it after, so three
    // fill the larger sizes. At 1,024 bytes the fixed parts are already over 6,000, so none is
    // added and the message is larger than asked for.
    for (int i = 0; m.size() < bytes; ++i) {
        m += "--b1\r\nContent-Type: application/pdf; name=\"report" + std::to_string(i) +
             ".pdf\"\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             base64_lines(words(std::max<std::size_t>(bytes / 4, 100), static_cast<unsigned>(i)));
    }
    return m + "--b1--\r\n";
}

// Seconds per run of `f`: the median of five rounds, each repeating it for at least a fifth of
// `budget` seconds.
double time_of(const std::function<void()>& f, double budget) {
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
        std::size_t runs = 0;
        const auto start = Clock::now();
        double elapsed = 0;
        do {
            // Runs before the clock is checked, so a slow `f` or a budget of 0 still gets one run
            // a round and the division below never meets a zero.
            f();
            ++runs;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < budget / 5);
        rounds.push_back(elapsed / static_cast<double>(runs));
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

void bare_gumbo(const std::string& html) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    // The tree is freed with the options it was built with, as they hold the allocator. The
    // freeing counts in the measured time.
    gumbo_destroy_output(&kGumboDefaultOptions, out);
}

void bare_parse(const std::string& raw) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* m = g_mime_parser_construct_message(parser, nullptr);
    if (m != nullptr) g_object_unref(m);
    // The parser holds its own reference to the stream, so both are released. A failed parse
    // leaves `m` null, with nothing to release.
    g_object_unref(parser);
    g_object_unref(stream);
}

} // namespace

int main(int argc, char** argv) {
    const double budget = argc > 1 ? std::atof(argv[1]) : 0.5;
    mail_core::init::ensure();
    std::printf("%-10s %9s %11s %13s %10s %11s %14s %14s %15s\n", "kind", "size", "gmime MB/s",
                "summary MB/s", "body MB/s", "gumbo MB/s", "sanitize MB/s", "summary/gmime",
                "sanitize/gumbo");
    for (const std::string kind : {"plain", "html", "multipart"}) {
        for (const std::size_t size :
             {std::size_t{1} << 10, std::size_t{100} << 10, std::size_t{1} << 20, std::size_t{10} << 20}) {
            const std::string raw = message(kind, size);
            const double mb = static_cast<double>(raw.size()) / 1e6;
            const double gmime = time_of([&] { bare_parse(raw); }, budget);
            const double summary = time_of([&] { (void)mail_core::message::parse_summary(raw); }, budget);
            const double body = time_of([&] { (void)mail_core::message::parse_body(raw); }, budget);
            // Parsed once more outside the timing, so that the sanitizer and gumbo get the same
            // extracted HTML. Without an HTML part the values below stay 0.
            const auto html = mail_core::message::parse_body(raw)->html;
            double sanitize_mbs = 0;
            double gumbo_mbs = 0;
            double sanitize_ratio = 0;
            if (html) {
                // The rates count only the HTML. In a multipart message that is about 4 KB,
                // whatever the size of the row.
                const double html_mb = static_cast<double>(html->size()) / 1e6;
                const double t =
                    time_of([&] { (void)mail_core::sanitize::sanitize_html(*html, false); }, budget);
                const double g = time_of([&] { bare_gumbo(*html); }, budget);
                sanitize_mbs = html_mb / t;
                gumbo_mbs = html_mb / g;
                sanitize_ratio = t / g;
            }
            // `gmime`, `summary` and `body` are seconds per run, so size over time gives a rate
            // and time over time a ratio, where lower is better.
            std::printf("%-10s %9zu %11.1f %13.1f %10.1f %11.1f %14.1f %14.2f %15.2f\n", kind.c_str(),
                        raw.size(), mb / gmime, mb / summary, mb / body, gumbo_mbs, sanitize_mbs,
                        summary / gmime, sanitize_ratio);
        }
    }
    std::printf("targets: summary/gmime at most 3 for HTML-only messages; sanitize/gumbo at most 1.5\n");
    return 0;
}
