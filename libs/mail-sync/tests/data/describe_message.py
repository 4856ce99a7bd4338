#!/usr/bin/python3
# Describes an Internet message as an independent reader (Python's email package, default policy)
# sees it: line ends, every header decoded, address headers split into name and address, and the
# MIME tree with each part's type, parameters, disposition, decoded file name and decoded content.
# The Content- headers appear in the tree only, and the transfer encoding not at all (contents are
# shown decoded). The boundary and the exact Date change with every build: the boundary is left out
# and the Date only checked.
import email, email.policy, email.utils, hashlib, re, sys

data = open(sys.argv[1], "rb").read()
out = []
if re.search(rb"(?<!\r)\n|\r(?!\n)", data):
    out.append("line ends: NOT CRLF")
elif max((len(l) for l in data.split(b"\r\n")), default=0) > 998:
    out.append("line ends: a line is longer than 998 bytes")
else:
    out.append("line ends: CRLF")

msg = email.message_from_bytes(data, policy=email.policy.default)
ADDRESS_HEADERS = {"from", "to", "cc", "bcc", "reply-to", "sender"}
for name, value in msg.items():
    if name.lower().startswith("content-"):
        continue  # described with the tree below
    elif name.lower() == "date":
        when = email.utils.parsedate_to_datetime(str(value))
        ok = when.utcoffset() is not None and when.utcoffset().total_seconds() == 0 and str(value).endswith("+0000")
        out.append("Date: " + ("valid, UTC" if ok else "INVALID " + str(value)))
    elif name.lower() in ADDRESS_HEADERS:
        out.append(name + ": " + " | ".join("%r <%s>" % (a.display_name, a.addr_spec) for a in value.addresses))
    else:
        out.append("%s: %s" % (name, value))

def describe(part, depth):
    pad = "  " * depth
    params = [(k, v) for k, v in part["content-type"].params.items() if k != "boundary"] if part["content-type"] else []
    line = pad + part.get_content_type() + "".join("; %s=%s" % kv for kv in params)
    if part.get_content_disposition():
        line += " [" + part.get_content_disposition()
        if part.get_filename() is not None:
            line += " filename=%r" % part.get_filename()
        line += "]"
    if part["content-id"]:
        line += " id=" + str(part["content-id"])
    out.append(line)
    for d in part.defects:
        out.append(pad + "  DEFECT " + type(d).__name__)
    if part.is_multipart():
        for child in part.iter_parts():
            describe(child, depth + 1)
    elif part.get_content_maintype() == "text":
        out.append(pad + "  " + repr(part.get_content()))
    else:
        body = part.get_content()
        out.append(pad + "  " + (repr(body) if len(body) <= 64 else "%d bytes sha256 %s" % (len(body), hashlib.sha256(body).hexdigest()[:16])))

describe(msg, 0)
print("\n".join(out))
