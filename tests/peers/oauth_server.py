#!/usr/bin/python3
# A local OAuth 2.0 authorization server for the sign-in tests, over https with the throwaway CA.
# /authorize approves at once (the login hint "deny@example.test" declines) after checking the
# client, the loopback redirect URI and the PKCE S256 challenge; /token serves the code grant (the
# verifier checked here against the challenge, each code once) and the refresh grant; /introspect
# tells whether a token is live. Clients: tovik-test-client (no secret) and tovik-secret-client.
import argparse, logging, secrets, threading, time
from urllib.parse import urlencode, urlsplit
from authlib.common.security import generate_token
from authlib.jose import jwt
from authlib.oauth2.rfc7636 import create_s256_code_challenge
from flask import Flask, jsonify, redirect, request

p = argparse.ArgumentParser()
for o in ("--port", "--cert", "--key"): p.add_argument(o, required=True)
a = p.parse_args()
logging.getLogger("werkzeug").setLevel(logging.ERROR)    # request lines carry codes
CLIENTS = {"tovik-test-client": None, "tovik-secret-client": "test-client-secret"}
SIGNING_KEY = secrets.token_bytes(32)
lock = threading.Lock()
codes, access, refresh = {}, {}, {}
app = Flask(__name__)

def loopback_redirect(uri):
    u = urlsplit(uri)
    return u.scheme == "http" and u.hostname in ("127.0.0.1", "localhost", "::1") and u.port and u.path == "/" \
        and not u.query and not u.fragment

def fail(error, status=400):
    return jsonify(error=error), status

@app.get("/health")
def health():
    return "ok"

@app.get("/authorize")
def authorize():
    q = request.args
    if q.get("client_id") not in CLIENTS or not loopback_redirect(q.get("redirect_uri", "")):
        return "unknown client or redirect URI", 400
    back = q["redirect_uri"]
    if q.get("response_type") != "code" or q.get("code_challenge_method") != "S256" \
            or len(q.get("code_challenge", "")) != 43 or not q.get("state"):
        return redirect(back + "?" + urlencode({"error": "invalid_request", "state": q.get("state", "")}))
    if q.get("login_hint") == "deny@example.test":
        return redirect(back + "?" + urlencode({"error": "access_denied", "state": q["state"]}))
    code = generate_token(32)
    with lock:
        codes[code] = dict(client=q["client_id"], redirect_uri=back, challenge=q["code_challenge"],
                           user=q.get("login_hint") or "alice@example.test", scope=q.get("scope", ""))
    return redirect(back + "?" + urlencode({"code": code, "state": q["state"], "scope": q.get("scope", "")}))

def issue(grant, with_refresh):
    token = generate_token(40)
    with lock:
        access[token] = dict(grant, exp=int(time.time()) + 3600)
    body = dict(access_token=token, token_type="Bearer", expires_in=3600, scope=grant["scope"])
    if with_refresh:
        r = generate_token(40)
        with lock:
            refresh[r] = grant
        body["refresh_token"] = r
        claims = {"iss": "https://localhost", "aud": grant["client"], "sub": grant["user"], "email": grant["user"],
                  "email_verified": True, "iat": int(time.time()), "exp": int(time.time()) + 3600}
        body["id_token"] = jwt.encode({"alg": "HS256"}, claims, SIGNING_KEY).decode()
    return jsonify(body)

@app.post("/token")
def token():
    f = request.form
    client = f.get("client_id")
    if client not in CLIENTS or CLIENTS[client] != f.get("client_secret"):
        return fail("invalid_client", 401)
    if f.get("grant_type") == "authorization_code":
        with lock:
            grant = codes.pop(f.get("code", ""), None)
        if grant is None or grant["client"] != client or grant["redirect_uri"] != f.get("redirect_uri") \
                or create_s256_code_challenge(f.get("code_verifier", "")) != grant["challenge"]:
            return fail("invalid_grant")
        return issue(grant, True)
    if f.get("grant_type") == "refresh_token":
        with lock:
            grant = refresh.get(f.get("refresh_token", ""))
        if grant is None or grant["client"] != client:
            return fail("invalid_grant")
        return issue(grant, False)
    return fail("unsupported_grant_type")

@app.post("/introspect")
def introspect():
    with lock:
        grant = access.get(request.form.get("token", ""))
    if grant is None or grant["exp"] < time.time():
        return jsonify(active=False)
    return jsonify(active=True, client_id=grant["client"], username=grant["user"], scope=grant["scope"],
                   exp=grant["exp"], token_type="Bearer")

app.run(host="127.0.0.1", port=int(a.port), ssl_context=(a.cert, a.key), threaded=True)
