# Tovik Mail out of office. Change it in Tovik Mail: edits here are replaced.
# tovik-mail-settings: {"enabled":true,"subject":"Away \"now\" \\","message":"Hi,\n\\# not a comment","start":"2025-07-01","end":"2025-07-14","days":7}
# tovik-mail-previous: "old \"rules\""
require ["vacation", "date", "relational", "include"];
if allof (currentdate :value "ge" "date" "2025-07-01", currentdate :value "le" "date" "2025-07-14") {
    vacation :days 7 :subject "Away \"now\" \\" :addresses ["me@example.org"] "Hi,
\# not a comment";
}
include :personal "old \"rules\"";
