# Tovik Mail out of office. Change it in Tovik Mail: edits here are replaced.
# tovik-mail-settings: {"enabled":false,"subject":"Out of office","message":"","start":null,"end":null,"days":1}
require ["vacation"];
vacation :days 1 :subject "Out of office" :addresses ["me@example.org"] "";
