#!/usr/bin/python3
# SMTP server for the tests (aiosmtpd): Dovecot submission's relay target, and a scriptable server of
# its own that answers chosen codes, stalls, drops the connection after DATA and offers XOAUTH2.
# Accepted mail lands in SPOOL as NNNNNN.eml (the message as received, dot-stuffing undone) and
# NNNNNN.json (envelope, MAIL FROM parameters, TLS, login), each written under a temporary name first.
# Cues are JSON, re-read at every step, so a test changes them between connections (write a temporary
# file, then rename it over the cues file):
#   {"auth": "454 4.7.0 Try later {args}",   reply to AUTH ({args}: what the client sent with it)
#    "mechanisms": ["LOGIN"],                 the AUTH mechanisms offered (default: all it has)
#    "hide": ["SMTPUTF8", "8BITMIME"],        EHLO keywords not announced
#    "mail": "451 4.3.0 Later",               reply to MAIL FROM
#    "rcpt": {"bad@example.test": "550 5.1.1 No such user", "*": "451 4.3.0 Later"},
#    "data": "451 4.3.0 Later",               reply to the end of data (nothing is stored)
#    "drop_after_data": true,                 store the message, then close without a reply
#    "stall": {"data": 5},                    seconds to wait before answering ehlo, mail, rcpt or data
#                                             (cut short, with nothing stored, when the client leaves)
#    "users": {"alice@example.test": "pw"},   more password logins taken, beside --auth
#    "tokens": {"alice@example.test": "tk"}}  more XOAUTH2 logins taken, beside --xoauth2
# Usage: smtp_sink.py --port N --spool DIR --cues FILE [--cert F --key F] [--auth U:P] [--xoauth2 U:T]
import argparse, asyncio, base64, json, logging, os, ssl
from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

p = argparse.ArgumentParser()
p.add_argument("--port", type=int, required=True)
for o in ("--spool", "--cues", "--cert", "--key", "--auth", "--xoauth2"):
    p.add_argument(o, default="")
a = p.parse_args()
os.makedirs(a.spool, exist_ok=True)
logging.getLogger("mail.log").setLevel(logging.ERROR)  # 1.4.3 logs a deprecation per AUTH
XOAUTH2_ERROR = json.dumps({"status": "401", "schemes": "bearer", "scope": "https://mail.example.test/"})


def cues():
    try:
        return json.loads(open(a.cues).read())
    except FileNotFoundError:
        return {}


async def stall(step):
    seconds = cues().get("stall", {}).get(step)
    if seconds:
        await asyncio.sleep(seconds)


def authenticator(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and (
        a.auth == f"{data.login.decode()}:{data.password.decode()}"
        or cues().get("users", {}).get(data.login.decode()) == data.password.decode())
    return AuthResult(success=ok, handled=False, auth_data=data)


class Handler:
    seq = max([int(n[:6]) for n in os.listdir(a.spool) if n.endswith(".eml")] or [0])

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        await stall("ehlo")
        session.host_name = hostname  # this hook must set it
        if not (a.auth or a.xoauth2):
            responses = [r for r in responses if not r.startswith("250-AUTH")]
        hide = cues().get("hide", [])
        responses = [r for r in responses if r[4:].split(" ")[0] not in hide]
        return responses[:-1] + ["250-ENHANCEDSTATUSCODES", responses[-1]]

    async def handle_AUTH(self, server, session, envelope, args):
        reply = cues().get("auth")
        return reply.replace("{args}", " ".join(args)) if reply else MISSING

    async def auth_XOAUTH2(self, server, args):
        user, _, token = a.xoauth2.partition(":")
        blob = base64.b64decode(args[1]) if len(args) > 1 else await server.challenge_auth("")
        logins = dict(cues().get("tokens", {}))
        if a.xoauth2:
            logins[user] = token
        for user, token in logins.items():
            if blob == f"user={user}\x01auth=Bearer {token}\x01\x01".encode():
                return AuthResult(success=True, auth_data=LoginPassword(user.encode(), token.encode()))
        await server.challenge_auth(XOAUTH2_ERROR)  # the client answers with an empty line
        return AuthResult(success=False, handled=False, message="535 5.7.8 Username and Password not accepted")

    async def handle_MAIL(self, server, session, envelope, address, options):
        await stall("mail")
        if cues().get("mail"):
            return cues()["mail"]
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 2.1.0 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        await stall("rcpt")
        r = cues().get("rcpt", {})
        code = r.get(address.lower(), r.get("*"))
        if code:
            return code
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        await stall("data")
        c = cues()
        reply = c.get("data")
        if not reply or c.get("drop_after_data"):
            Handler.seq += 1
            base = os.path.join(a.spool, "%06d" % Handler.seq)
            meta = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                    "mail_options": envelope.mail_options, "tls": server._tls_protocol is not None,
                    "auth": session.auth_data.login.decode() if session.authenticated else None}
            for ext, blob in ((".eml", envelope.original_content), (".json", json.dumps(meta).encode())):
                with open(base + ext + ".tmp", "wb") as f:
                    f.write(blob)
                os.rename(base + ext + ".tmp", base + ext)  # readers never see half a file
            reply = "250 2.0.0 Queued as %06d" % Handler.seq
        if c.get("drop_after_data"):
            server.transport.abort()  # close: no reply reaches the client
        return reply


async def main():
    tls = None
    if a.cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(a.cert, a.key)
    mechanisms = {"PLAIN", "LOGIN", "XOAUTH2"}

    def make():
        offered = cues().get("mechanisms")
        return SMTP(Handler(), hostname="sink.example.test", enable_SMTPUTF8=True, tls_context=tls,
                    require_starttls=tls is not None,
                    authenticator=authenticator if (a.auth or a.xoauth2) else None,
                    auth_required=bool(a.auth or a.xoauth2), auth_require_tls=tls is not None,
                    auth_exclude_mechanism=sorted(mechanisms - set(offered)) if offered is not None else None)

    srv = await asyncio.get_running_loop().create_server(make, "127.0.0.1", a.port)
    async with srv:
        await srv.serve_forever()


asyncio.run(main())
