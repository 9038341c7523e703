#!/usr/bin/python3
"""A stand-in for the Tencent Weibo open API, OAuth 1.0 over plain http.

Every request is checked by oauthlib (Debian's python3-oauthlib), whose
validator accepts the client's key, nonce and token lengths: the request
token on GET /cgi-bin/request_token, the authorisation page on
/cgi-bin/authorize (it sends the browser on to the callback with a
verifier), the access token on GET /cgi-bin/access_token, then the signed
API calls /api/t/add (form), /api/t/add_pic (multipart, whose fields are
read here and handed to oauthlib as the form they stand for) and
/api/statuses/home_timeline.

Control: POST /_control/fault {"path": P, "mode": M, ...} makes the next
requests to P answer badly until cleared with {"path": P}; modes:
"malformed" (a body that is neither a form nor JSON), "huge" (100 MB, no
length announced), "bigtoken" ("size" bytes of token), "ret" (JSON with
"ret" set to "value"), "redirect" (the authorisation page sends the browser
to "location"). GET /_control/log answers every request so far as JSON.

On start the chosen port is printed as "PORT <n>" on standard output.
"""

import argparse
import hashlib
import json
import re
import secrets
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlencode, urlsplit

from oauthlib.oauth1 import (AccessTokenEndpoint, RequestTokenEndpoint, RequestValidator,
                             ResourceEndpoint)

CONSUMER_KEY = "604718293"
CONSUMER_SECRET = "3c8e1a5f0b7d4c2e9a6f8b1d0e3c5a7f"
TOKEN_HEX = 16  # 32 hex characters
MAX_BODY = 8 << 20

LOCK = threading.Lock()
STATE = {"request": {}, "access": {}, "nonces": set(), "faults": {}, "log": [], "posts": []}


class Validator(RequestValidator):
    # The client's nonce is a decimal number of 6 or 7 digits, its key 9
    # digits; our tokens and verifiers are 32 hex characters. Plain http.
    enforce_ssl = False
    client_key_length = (9, 9)
    nonce_length = (6, 7)
    request_token_length = (2 * TOKEN_HEX, 2 * TOKEN_HEX)
    access_token_length = (2 * TOKEN_HEX, 2 * TOKEN_HEX)
    verifier_length = (2 * TOKEN_HEX, 2 * TOKEN_HEX)
    # Clients on the tests' manual clock sign with its fixed date; nonces
    # are still never taken twice.
    timestamp_lifetime = 10 * 365 * 24 * 3600
    dummy_client = "000000000"
    dummy_request_token = "0" * (2 * TOKEN_HEX)
    dummy_access_token = "0" * (2 * TOKEN_HEX)

    def get_client_secret(self, client_key, request):
        return CONSUMER_SECRET if client_key == CONSUMER_KEY else "dummy"

    def get_request_token_secret(self, client_key, token, request):
        with LOCK:
            return STATE["request"].get(token, {}).get("secret", "dummy")

    def get_access_token_secret(self, client_key, token, request):
        with LOCK:
            return STATE["access"].get(token, "dummy")

    def get_default_realms(self, client_key, request):
        return []

    def get_realms(self, token, request):
        return []

    def get_redirect_uri(self, token, request):
        with LOCK:
            return STATE["request"].get(token, {}).get("callback")

    def validate_client_key(self, client_key, request):
        return client_key == CONSUMER_KEY

    def validate_request_token(self, client_key, token, request):
        with LOCK:
            return token in STATE["request"]

    def validate_access_token(self, client_key, token, request):
        with LOCK:
            return token in STATE["access"]

    def validate_timestamp_and_nonce(self, client_key, timestamp, nonce, request,
                                     request_token=None, access_token=None):
        key = (client_key, timestamp, nonce, request_token or access_token)
        with LOCK:
            if key in STATE["nonces"]:
                return False
            STATE["nonces"].add(key)
            return True

    def validate_redirect_uri(self, client_key, redirect_uri, request):
        return True

    def validate_requested_realms(self, client_key, realms, request):
        return True

    def validate_realms(self, client_key, token, request, uri=None, realms=None):
        return True

    def validate_verifier(self, client_key, token, verifier, request):
        with LOCK:
            entry = STATE["request"].get(token)
            return entry is not None and entry.get("verifier") == verifier

    def verify_request_token(self, token, request):
        with LOCK:
            return token in STATE["request"]

    def verify_realms(self, token, realms, request):
        return True

    def save_request_token(self, token, request):
        with LOCK:
            STATE["request"][token["oauth_token"]] = {
                "secret": token["oauth_token_secret"], "callback": request.redirect_uri}

    def save_verifier(self, token, verifier, request):
        with LOCK:
            STATE["request"][token]["verifier"] = verifier["oauth_verifier"]

    def invalidate_request_token(self, client_key, request_token, request):
        with LOCK:
            STATE["request"].pop(request_token, None)

    def save_access_token(self, token, request):
        with LOCK:
            STATE["access"][token["oauth_token"]] = token["oauth_token_secret"]


VALIDATOR = Validator()


def token_generator():
    return secrets.token_hex(TOKEN_HEX)


REQUEST_TOKENS = RequestTokenEndpoint(VALIDATOR, token_generator=token_generator)
ACCESS_TOKENS = AccessTokenEndpoint(VALIDATOR, token_generator=token_generator)
RESOURCES = ResourceEndpoint(VALIDATOR)


def multipart_fields(body, content_type):
    """The text fields and the files of the client's multipart body: parts
    between "\\r\\n--BOUNDARY\\r\\n" delimiters (the client sends no closing
    "--"). None when the body does not have that form."""
    match = re.fullmatch(r'multipart/form-data; boundary=(Boundary-[0-9A-F-]{36})', content_type)
    if match is None:
        return None
    delimiter = b"\r\n--" + match.group(1).encode() + b"\r\n"
    if not body.startswith(delimiter) or not body.endswith(delimiter):
        return None
    fields, files, order = [], {}, []
    for part in body[len(delimiter):-len(delimiter)].split(delimiter):
        head, sep, content = part.partition(b"\r\n\r\n")
        if not sep:
            return None
        lines = head.decode("utf-8", "replace").split("\r\n")
        named = re.fullmatch(r'Content-Disposition: form-data; name="([^"]*)"(?:; filename="([^"]*)")?',
                             lines[0])
        if named is None:
            return None
        if named.group(2) is None:
            fields.append((named.group(1), content.decode("utf-8")))
            order.append(named.group(1))
        else:
            files[named.group(1)] = {
                "filename": named.group(2), "size": len(content),
                "sha1": hashlib.sha1(content).hexdigest(),
                "contentType": lines[1] if len(lines) > 1 else ""}
            order.append(named.group(1))
    return fields, files, order


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def reply(self, status, body, content_type="text/plain; charset=utf-8", extra=None):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def huge(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Connection", "close")
        self.end_headers()
        chunk = b"a" * (1 << 20)
        try:
            for _ in range(100):
                self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            return None
        return self.rfile.read(length)

    def uri(self):
        return "http://%s%s" % (self.headers.get("Host", ""), self.path)

    def do_GET(self):
        self.serve("GET", b"")

    def do_POST(self):
        body = self.body()
        if body is None:
            self.reply(413, "")
            self.close_connection = True
            return
        self.serve("POST", body)

    def serve(self, method, body):
        path = urlsplit(self.path).path
        if path.startswith("/_control/"):
            return self.control(path, body)
        entry = {"method": method, "path": path, "query": urlsplit(self.path).query}
        with LOCK:
            STATE["log"].append(entry)
            fault = STATE["faults"].get(path)
        headers = {"Content-Type": self.headers.get("Content-Type", "")}
        if path == "/cgi-bin/authorize":
            return self.authorize(entry, fault)
        if path == "/callback":
            return self.reply(200, "<html><body>callback</body></html>", "text/html")
        if path == "/api/t/add_pic" and method == "POST":
            parsed = multipart_fields(body, headers["Content-Type"])
            if parsed is None:
                entry["valid"] = False
                return self.reply(400, "")
            fields, files, order = parsed
            entry["files"] = files
            entry["order"] = order
            body = urlencode(fields).encode()
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        entry["params"] = dict(parse_qsl(urlsplit(self.path).query))
        if body:
            entry["params"].update(dict(parse_qsl(body.decode("utf-8", "replace"))))
        if path == "/cgi-bin/request_token":
            out_headers, out, status = REQUEST_TOKENS.create_request_token_response(
                self.uri(), method, body or None, headers)
        elif path == "/cgi-bin/access_token":
            out_headers, out, status = ACCESS_TOKENS.create_access_token_response(
                self.uri(), method, body or None, headers)
        elif path in ("/api/t/add", "/api/t/add_pic", "/api/statuses/home_timeline"):
            valid, _ = RESOURCES.validate_protected_resource_request(
                self.uri(), method, body or None, headers)
            status = 200 if valid else 401
            if valid and path != "/api/statuses/home_timeline":
                with LOCK:
                    STATE["posts"].append(entry["params"].get("content"))
            out = json.dumps({"ret": 0 if valid else 3, "msg": "ok" if valid else "check sign error",
                              "data": {"id": secrets.token_hex(4)} if valid else None})
        else:
            return self.reply(404, "")
        entry["valid"] = status == 200
        entry["status"] = status
        if fault is not None and status == 200:
            return self.faulty(fault, out)
        self.reply(status, out or "")

    def faulty(self, fault, out):
        mode = fault.get("mode")
        if mode == "malformed":
            return self.reply(200, "{\"ret\": 0, oauth_token")
        if mode == "huge":
            return self.huge()
        if mode == "bigtoken":
            token = "t" * int(fault.get("size", 1 << 20))
            return self.reply(200, "oauth_token=%s&oauth_token_secret=%s" % (token, token))
        if mode == "ret":
            return self.reply(200, json.dumps({"ret": fault.get("value"), "msg": "refused"}))
        return self.reply(200, out or "")

    def authorize(self, entry, fault):
        token = dict(parse_qsl(urlsplit(self.path).query)).get("oauth_token", "")
        with LOCK:
            record = STATE["request"].get(token)
            if record is not None:
                record["verifier"] = secrets.token_hex(TOKEN_HEX)
        if record is None:
            entry["valid"] = False
            return self.reply(400, "<html><body>unknown token</body></html>", "text/html")
        entry["valid"] = True
        if fault is not None and fault.get("mode") == "redirect":
            location = fault["location"]
        else:
            location = "%s?%s" % (record["callback"], urlencode(
                {"oauth_token": token, "oauth_verifier": record["verifier"]}))
        self.reply(302, "", "text/html", {"Location": location})

    def control(self, path, body):
        if path == "/_control/log":
            with LOCK:
                return self.reply(200, json.dumps({"log": STATE["log"], "posts": STATE["posts"],
                                                   "access": len(STATE["access"])}),
                                  "application/json")
        if path == "/_control/fault":
            fault = json.loads(body or b"{}")
            with LOCK:
                if "mode" in fault:
                    STATE["faults"][fault["path"]] = fault
                else:
                    STATE["faults"].pop(fault.get("path"), None)
            return self.reply(200, "")
        self.reply(404, "")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that hangs up on a reply it finds too long is expected.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    # Inside a test namespace the service listens on every address there,
    # for applications in namespaces linked to it.
    parser.add_argument("--bind", default="127.0.0.1")
    args = parser.parse_args()
    server = Server((args.bind, args.port), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
