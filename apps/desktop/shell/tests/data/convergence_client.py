#!/usr/bin/python3
# The second IMAP client of the synchronisation convergence test. Logs in with the bare user name (the
# program logs in with the address, so kicking the address's connections leaves this one alone), runs
# one batch of changes read from a JSON file, and prints one JSON line per change.
#   batch: {"folders": [path, ...], "move": b, "ops": [op, ...]}
#   {"op": "flag", "message_id": ID, "flag": "\\Seen", "on": b}    STORE on the message
#   {"op": "move", "message_id": ID, "to": PATH}          UID MOVE; without "move", COPY, \Deleted, EXPUNGE
#   {"op": "delete", "message_id": ID, "expunge": b}      \Deleted, then (when b) a plain EXPUNGE
#   {"op": "expunge"}                                     a plain EXPUNGE in every folder
#   {"op": "append", "folder": PATH, "message_id": ID, "seen": b, "flagged": b}
# A message is looked for in every folder, in the batch's order, by its exact Message-ID (SEARCH HEADER
# matches a part of the field); copies marked \Deleted do not count. Each line says where the message
# was found ({"folder": PATH}, null when nowhere) or, for an append, where it went.
import imaplib
import json
import re
import ssl
import sys

port, cafile, user, password, batch_file = sys.argv[1:6]
batch = json.load(open(batch_file))
folders = batch["folders"]

m = imaplib.IMAP4_SSL("localhost", int(port), ssl_context=ssl.create_default_context(cafile=cafile))
m.login(user, password)


def ok(answer):
    typ, data = answer
    if typ != "OK":
        raise SystemExit("convergence client: %s %r" % (typ, data))
    return data


def tried(answer):
    """A change may meet a message another session has just removed: NO is an answer, BAD is not."""
    typ, data = answer
    if typ not in ("OK", "NO"):
        raise SystemExit("convergence client: %s %r" % (typ, data))


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def find(message_id):
    """(folder, uid) of the first live copy of the message, or None."""
    for folder in folders:
        ok(m.select(quoted(folder)))
        found = ok(m.uid("SEARCH", "HEADER", "Message-ID", quoted(message_id)))
        uids = found[0].split() if found and found[0] else []
        if not uids:
            continue
        items = ok(m.uid("FETCH", b",".join(uids).decode(), "(UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])"))
        # A tuple is (head with UID and often FLAGS, header literal); FLAGS may follow the literal.
        for i, item in enumerate(items):
            if not isinstance(item, tuple):
                continue
            head = item[0] + (items[i + 1] if i + 1 < len(items) and isinstance(items[i + 1], bytes) else b"")
            uid = re.search(rb"UID (\d+)", head)
            flags = re.search(rb"FLAGS \(([^)]*)\)", head)
            ids = re.findall(rb"<[^>]*>", item[1])
            if not uid or not ids or ids[0].decode() != message_id:
                continue
            if flags and b"\\Deleted" in flags.group(1):
                continue
            return folder, uid.group(1).decode()
    return None


def message(message_id):
    return ("From: Other <other@example.test>\r\nTo: erin@example.test\r\nSubject: appended " + message_id +
            "\r\nMessage-ID: " + message_id + "\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\n"
            "Written by the other client.\r\n").encode()


for op in batch["ops"]:
    if op["op"] == "expunge":
        for folder in folders:
            ok(m.select(quoted(folder)))
            ok(m.expunge())
        print(json.dumps({"folder": None}), flush=True)
        continue
    if op["op"] == "append":
        flags = [f for f, on in (("\\Seen", op["seen"]), ("\\Flagged", op["flagged"])) if on]
        ok(m.append(quoted(op["folder"]), "(" + " ".join(flags) + ")" if flags else None, None,
                    message(op["message_id"])))
        print(json.dumps({"folder": op["folder"]}), flush=True)
        continue
    where = find(op["message_id"])
    if where is not None:
        folder, uid = where
        if op["op"] == "flag":
            tried(m.uid("STORE", uid, ("+" if op["on"] else "-") + "FLAGS.SILENT", "(" + op["flag"] + ")"))
        elif op["op"] == "move" and batch["move"]:
            tried(m.uid("MOVE", uid, quoted(op["to"])))
        elif op["op"] == "move":
            tried(m.uid("COPY", uid, quoted(op["to"])))
            tried(m.uid("STORE", uid, "+FLAGS.SILENT", "(\\Deleted)"))
            ok(m.expunge())
        else:
            tried(m.uid("STORE", uid, "+FLAGS.SILENT", "(\\Deleted)"))
            if op["expunge"]:
                ok(m.expunge())
    print(json.dumps({"folder": where[0] if where else None}), flush=True)

m.logout()
