#!/usr/bin/python3
# A local update server for the self-update tests, over https with the throwaway CA. Every case has
# its own directory: /<case>/downloads/latest.json is its update notice and the installers lie beside
# it. Notices are signed at start with a fresh Ed25519 key, whose public half (base64) goes to
# --key-out; "untrusted" is signed by a second key nobody trusts. A request without a User-Agent
# "TovikMail/MAJOR.MINOR.PATCH" is answered 403.
import argparse, base64, hashlib, json, re, ssl, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

p = argparse.ArgumentParser()
for o in ("--port", "--cert", "--key", "--key-out"): p.add_argument(o, required=True)
a = p.parse_args()
port = int(a.port)
base = f"https://localhost:{port}"
trusted, other = Ed25519PrivateKey.generate(), Ed25519PrivateKey.generate()

PACKAGE = b"Tovik Mail 0.4.0 test package\n"
SUM = hashlib.sha256(PACKAGE).hexdigest()
DEB = "tovik-mail_0.4.0_amd64.deb"
LIMIT = 314572800

def d(case): return f"{base}/{case}/downloads/"
def deb(case, url=None, sha=SUM): return {"linux-deb": {"url": url or d(case) + DEB, "sha256": sha}}
def nsis(case): return {"windows-nsis": {"url": d(case) + "tovik-mail-setup.exe", "sha256": SUM}}

def manifest(case, version="0.4.0", installers=None, **extra):
    m = {"version": version, "notes": "  Faster search.\n"}
    m["installers"] = deb(case) | nsis(case) if installers is None else installers
    m.update(extra)
    return json.dumps(m, indent=2)

def sign(text, key=trusted):
    return base64.b64encode(key.sign(text.encode())).decode()

def notice(text, signature=None):
    return json.dumps({"manifest": text, "signature": sign(text) if signature is None else signature}).encode()

notices = {}
def case(name, text, signature=None): notices[name] = notice(text, signature)

good = manifest("good")
case("good", good, "\n  " + sign(good) + "\r\n")
case("upper", manifest("upper", installers=deb("upper", sha=SUM.upper() + "\n")))
case("nodeb", manifest("nodeb", installers=nsis("nodeb")))
m = json.loads(manifest("noinstallers")); del m["installers"]; case("noinstallers", json.dumps(m))
case("same", manifest("same", version=" v0.3.0 "))
case("unreadable", manifest("unreadable", version="x.1"))
sig = bytearray(base64.b64decode(sign(good))); sig[10] ^= 1
case("badsig", good, base64.b64encode(bytes(sig)).decode())
case("untrusted", manifest("untrusted"), sign(manifest("untrusted"), other))
case("unpadded", manifest("unpadded"), sign(manifest("unpadded")).rstrip("="))
t = manifest("whitespace"); notices["whitespace"] = notice(t.replace(": ", ":  ", 1), sign(t))
case("outside", manifest("outside", installers=deb("outside", f"{base}/outside/{DEB}")))
case("otherhost", manifest("otherhost", installers=deb("otherhost", f"https://127.0.0.1:{port}/otherhost/downloads/{DEB}")))
case("dotdot", manifest("dotdot", installers=deb("dotdot", d("dotdot") + "../" + DEB)))
case("encoded", manifest("encoded", installers=deb("encoded", d("encoded") + "%2E%2E/" + DEB)))
case("encodedlower", manifest("encodedlower", installers=deb("encodedlower", d("encodedlower") + ".%2e/" + DEB)))
case("http", manifest("http", installers=deb("http", f"http://localhost:{port}/http/downloads/{DEB}")))
# Only the Windows record breaks the rule: the whole notice is refused all the same.
case("nsisoutside", manifest("nsisoutside", installers=deb("nsisoutside") | {"windows-nsis": {"url": f"{base}/x.exe", "sha256": SUM}}))
for name in ("redirect", "goodredirect", "badsum", "declared", "received", "gone", "slash"):
    url = d(name) + ("pkg/" if name == "slash" else DEB)
    case(name, manifest(name, installers=deb(name, url, sha=hashlib.sha256(b"other").hexdigest() if name == "badsum" else SUM)))
notices["dupkey"] = b'{"manifest": "{}", "signature": "x", "signature": "y"}'
notices["notjson"] = b"<html>Moved</html>"

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers: self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path == "/health": return self.send(200, b"ok")
        if not re.fullmatch(r"TovikMail/\d+\.\d+\.\d+", self.headers.get("User-Agent", "")):
            return self.send(403, b"no user agent")
        m = re.fullmatch(r"/([a-z]+)/downloads/(.*)", path)
        if not m: return self.send(404, b"not found")
        name, rest = m.groups()
        if name == "noticeredirect" and rest == "latest.json":
            return self.send(302, headers=[("Location", f"http://localhost:{port}/good/downloads/latest.json")])
        if rest == "latest.json":
            return self.send(200, notices[name], [("Content-Type", "application/json")]) if name in notices \
                else self.send(404, b"no notice")
        if name == "redirect":
            return self.send(302, headers=[("Location", f"http://localhost:{port}/good/downloads/{DEB}")])
        if name == "goodredirect":
            return self.send(302, headers=[("Location", f"{base}/good/downloads/{DEB}")])
        if name == "gone": return self.send(404, b"gone")
        if name == "declared":
            self.send_response(200)
            self.send_header("Content-Length", str(LIMIT + 1))
            self.end_headers()
            self.close_connection = True
            return self.wfile.write(b"\0" * 1024)
        if name == "received":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.close_connection = True
            chunk, left = b"\0" * (1 << 20), LIMIT + 1
            try:
                while left > 0:
                    n = min(left, len(chunk))
                    self.wfile.write(b"%x\r\n" % n + chunk[:n] + b"\r\n")
                    left -= n
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            return
        return self.send(200, PACKAGE, [("Content-Type", "application/vnd.debian.binary-package")])

server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(a.cert, a.key)
server.socket = context.wrap_socket(server.socket, server_side=True)
public = trusted.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
with open(a.key_out + ".tmp", "w") as f: f.write(base64.b64encode(public).decode())
import os; os.replace(a.key_out + ".tmp", a.key_out)
server.serve_forever()
