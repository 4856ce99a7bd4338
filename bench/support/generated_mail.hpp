// Generated mail for the IMAP benchmarks: messages of a few kilobytes whose headers look like a real
// one's, with a body of varying length, the same for the same seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tovik_bench {

struct MailShape {
    std::string_view to;         // the To header's mailbox, "Name <address>"
    std::uint32_t most_lines;    // the body has 20 to 20 + most_lines - 1 lines
    bool dkim_signature = false; // a long folded DKIM-Signature header after the Received ones
};

inline std::string generated_message(std::uint32_t n, std::mt19937& rng, const MailShape& shape) {
    std::string m;
    for (int hop = 0; hop < 3; ++hop)
        m += fmt::format("Received: from relay{0}.example.test (relay{0}.example.test [192.0.2.{0}])\r\n\tby "
                         "mail.example.test with ESMTPS id {1:08x}; Tue, 15 Dec 2026 10:{2:02}:00 +0000\r\n",
                         hop, rng(), n % 60);
    if (shape.dkim_signature)
        m += fmt::format("DKIM-Signature: v=1; a=rsa-sha256; d=example.test; s=s1; "
                         "h=from:to:subject:date;\r\n\tb={:x}{:x}{:x}"
                         "{:x}\r\n",
                         rng(), rng(), rng(), rng());
    m += fmt::format("From: Sender {0} <sender{0}@example.test>\r\nTo: {1}\r\n", n % 97, shape.to);
    m += fmt::format("Subject: Message number {} about the quarterly numbers\r\n", n);
    m += fmt::format("Date: Tue, 15 Dec 2026 10:{:02}:00 +0000\r\nMessage-ID: <{}.{:x}@example.test>\r\n",
                     n % 60, n, rng());
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    const auto lines = 20 + rng() % shape.most_lines;
    for (std::uint32_t i = 0; i < lines; ++i)
        m += fmt::format("Line {} of message {}: the quick brown fox jumps over the lazy dog.\r\n", i, n);
    return m;
}

} // namespace tovik_bench
