#!/usr/bin/python3
"""A stand-in for the Sina Weibo open API (OAuth 2.0), for tests.

Serves on 127.0.0.1 and prints "PORT n" once it listens. Routes:

  GET  /oauth2/authorize      the authorisation page: redirects (302) to
                              redirect_uri with "code=" a fresh code, or
                              with the refusal code 21330 in "refuse" mode;
                              in "offsite" mode to /elsewhere/cb of this
                              service named "localhost", in "file" mode to
                              a file: address
  POST /oauth2/access_token   a code or a user name and password for a token
  POST /2/statuses/update.json   a status (URL-encoded form)
  POST /2/statuses/upload.json   a status with a picture (multipart form)
  POST /_control/mode         {"authorize": "code" | "refuse" | "offsite" | "file"}
  POST /_control/fault        {"path": ..., "kind": ...}: the next request
                              to that path is answered with the fault
  GET  /_control/requests     every request so far, as JSON lines

Every request to the service's routes is checked against the client's
shape: a form's fields, in their order, its values percent-encoded with
nothing but letters, digits and "-._~" left bare (no "+" for a blank); a
picture as "pic" named file.png of type image/png. A request of any other
shape is answered 400 with "error_code" 10016 and noted in the log
("error").

Faults: "malformed" (a body that is not JSON), "huge" (100 MB announced and
sent), "huge_unannounced" (100 MB without a length, until the peer leaves),
"big_token" (a token of 1 MB), "token_N" (a token of N bytes), "no_uid" (a
token reply without "uid"),
"error_code_200" (a reply whose "error_code" is 200), "not_utf8", "hang"
(no answer for 30 s).
"""

import argparse
import json
import re
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

APP_KEY = "2001001"
APP_SECRET = "s3cr3t-of-the-app"
USERS = {"reader@example.com": ("pass-word", "1850000001")}
LIFETIME = 7200
HUGE = 100 * 1024 * 1024
MAX_BODY = 32 * 1024 * 1024


# The fields each route takes, in the order the client writes them: the
# authorisation code or the password for a token, a status alone, a status
# with its picture (the text fields; the picture comes after them).
FIELDS = {
    ("/oauth2/access_token", "authorization_code"):
        ["client_id", "client_secret", "grant_type", "redirect_uri", "code"],
    ("/oauth2/access_token", "password"):
        ["client_id", "client_secret", "grant_type", "redirect_uri", "username", "password"],
    ("/2/statuses/update.json", None): ["status", "access_token"],
    ("/2/statuses/upload.json", None): ["status", "access_token"],
}
FORM_PAIR = re.compile(rb"^[A-Za-z_]+=(?:[A-Za-z0-9._~-]|%[0-9A-F]{2})*$")


def shape_error(path, content_type, names, files, raw):
    """What is wrong with a request's shape, or None."""
    grant = None
    if path == "/oauth2/access_token":
        grant = dict(names).get("grant_type")
    expected = FIELDS.get((path, grant))
    if expected is None:
        return None if path not in {p for p, _ in FIELDS} else "unknown grant"
    if path.endswith("upload.json"):
        if not content_type.startswith("multipart/form-data"):
            return "a picture needs a multipart form"
        pic = files.get("pic")
        if list(files) != ["pic"] or pic["filename"] != "file.png" \
                or pic["type"] != "image/png":
            return "the picture is not pic/file.png/image/png"
    else:
        if content_type != "application/x-www-form-urlencoded":
            return "not a URL-encoded form"
        for pair in raw.split(b"&") if raw else []:
            if not FORM_PAIR.match(pair):
                return "a field not encoded as the client encodes: %r" % pair[:80]
    if [name for name, _ in names] != expected:
        return "fields %s, not %s" % ([name for name, _ in names], expected)
    return None


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.codes = {}    # code -> (redirect_uri, uid)
        self.tokens = {}   # token -> uid
        self.faults = {}   # path -> kind
        self.mode = "code"
        self.requests = []
        self.statuses = []


STATE = State()


def parse_multipart(body, boundary):
    """The parts of a multipart body as (headers, data), checking its frame."""
    delimiter = b"--" + boundary
    if not body.startswith(delimiter):
        raise ValueError("no opening delimiter")
    closing = delimiter + b"--\r\n"
    if not body.endswith(closing):
        raise ValueError("no closing delimiter")
    parts = []
    for chunk in body[: -len(closing)].split(delimiter)[1:]:
        if not chunk.startswith(b"\r\n"):
            raise ValueError("delimiter not followed by a line end")
        chunk = chunk[2:]
        if chunk.endswith(b"\r\n"):
            chunk = chunk[:-2]
        head, sep, data = chunk.partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("part without a head")
        headers = {}
        for line in head.split(b"\r\n"):
            name, _, value = line.decode("utf-8").partition(":")
            headers[name.strip().lower()] = value.strip()
        parts.append((headers, data))
    return parts


def disposition_name(value):
    fields = {}
    for item in value.split(";")[1:]:
        key, _, val = item.strip().partition("=")
        fields[key] = val.strip('"')
    return fields.get("name"), fields.get("filename")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, payload, headers=None):
        body = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json;charset=UTF-8")
        self.send_header("Content-Length", str(len(body)))
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)

    def fault(self, path):
        with STATE.lock:
            return STATE.faults.pop(path, None)

    def apply_fault(self, kind):
        if kind == "malformed":
            self.reply(200, b'{"access_token": "abc", "uid": ')
        elif kind == "not_utf8":
            self.reply(200, b'{"access_token": "\xff\xfe", "uid": "1"}')
        elif kind == "hang":
            time.sleep(30)
            self.close_connection = True
        elif kind == "huge":
            self.send_response(200)
            self.send_header("Content-Length", str(HUGE))
            self.end_headers()
            self.write_zeros(HUGE)
        elif kind == "huge_unannounced":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            self.write_zeros(HUGE)
        else:
            return False
        return True

    def write_zeros(self, count):
        block = b" " * 65536
        try:
            while count > 0:
                self.wfile.write(block[: min(count, len(block))])
                count -= len(block)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise ValueError("body too large")
        return self.rfile.read(length)

    def record(self, entry):
        with STATE.lock:
            STATE.requests.append(entry)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        self.record({"method": "GET", "path": url.path, "query": query})
        if url.path == "/_control/requests":
            with STATE.lock:
                lines = "".join(json.dumps(r) + "\n" for r in STATE.requests)
            self.reply(200, lines.encode())
            return
        if url.path != "/oauth2/authorize":
            self.reply(404, {"error": "not found", "error_code": 10001})
            return
        if (query.get("client_id") != APP_KEY or query.get("response_type") != "code"
                or query.get("display") != "mobile" or "redirect_uri" not in query):
            self.reply(400, {"error": "invalid_request", "error_code": 21323})
            return
        redirect = query["redirect_uri"]
        with STATE.lock:
            mode = STATE.mode
            code = secrets.token_hex(16)
            STATE.codes[code] = (redirect, USERS["reader@example.com"][1])
        if mode == "refuse":
            code = "21330"
        if mode == "offsite":
            # Another host (by name) of this same service on loopback.
            target = "http://localhost:%d/elsewhere/cb?code=%s" % (
                self.server.server_address[1], code)
        elif mode == "file":
            target = "file:///etc/passwd?code=" + code
        else:
            target = redirect + ("&" if "?" in redirect else "?") + "code=" + code
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        try:
            body = self.read_body()
        except ValueError:
            self.reply(413, {"error": "too large", "error_code": 10013})
            return
        content_type = self.headers.get("Content-Type", "")
        entry = {"method": "POST", "path": url.path, "content_type": content_type}
        if url.path.startswith("/_control/"):
            command = json.loads(body or b"{}")
            with STATE.lock:
                if url.path == "/_control/mode":
                    STATE.mode = command["authorize"]
                elif url.path == "/_control/fault":
                    STATE.faults[command["path"]] = command["kind"]
            self.reply(200, {})
            return
        names = []
        files = {}
        if content_type.startswith("multipart/form-data"):
            boundary = content_type.partition("boundary=")[2].encode()
            try:
                for headers, data in parse_multipart(body, boundary):
                    name, filename = disposition_name(headers.get("content-disposition", ""))
                    if filename is not None or "content-type" in headers:
                        files[name] = {"filename": filename,
                                       "type": headers.get("content-type"),
                                       "size": len(data),
                                       "png": data.startswith(b"\x89PNG\r\n\x1a\n")}
                    else:
                        names.append((name, data.decode("utf-8")))
            except ValueError as error:
                entry["error"] = str(error)
                self.record(entry)
                self.reply(400, {"error": "bad multipart", "error_code": 10008})
                return
        else:
            if content_type != "application/x-www-form-urlencoded":
                self.record(entry)
                self.reply(400, {"error": "bad content type", "error_code": 10008})
                return
            try:
                names = urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True,
                                               strict_parsing=bool(body), errors="strict")
            except (UnicodeDecodeError, ValueError) as error:
                entry["error"] = str(error)
                self.record(entry)
                self.reply(400, {"error": "bad form", "error_code": 10008})
                return
        form = dict(names)
        entry["form"] = form
        entry["fields"] = [name for name, _ in names]
        entry["files"] = files
        problem = shape_error(url.path, content_type, names, files, body)
        if problem:
            entry["error"] = problem
            self.record(entry)
            self.reply(400, {"error": problem, "error_code": 10016})
            return
        self.record(entry)
        kind = self.fault(url.path)
        if kind and self.apply_fault(kind):
            return
        if url.path == "/oauth2/access_token":
            self.access_token(form, kind)
        elif url.path in ("/2/statuses/update.json", "/2/statuses/upload.json"):
            self.status(url.path, form, files, kind)
        else:
            self.reply(404, {"error": "not found", "error_code": 10001})

    def access_token(self, form, kind):
        if form.get("client_id") != APP_KEY or form.get("client_secret") != APP_SECRET:
            self.reply(400, {"error": "invalid_client", "error_code": 21324})
            return
        grant = form.get("grant_type")
        with STATE.lock:
            if grant == "authorization_code":
                issued = STATE.codes.pop(form.get("code", ""), None)
                if issued is None or issued[0] != form.get("redirect_uri"):
                    uid = None
                else:
                    uid = issued[1]
            elif grant == "password":
                user = USERS.get(form.get("username", ""))
                uid = user[1] if user and user[0] == form.get("password") else None
            else:
                uid = None
            if uid is None:
                self.reply(400, {"error": "invalid_grant", "error_code": 21325})
                return
            token = "2.00" + secrets.token_hex(16)
            if kind == "big_token":
                token = "T" * (1024 * 1024)
            elif kind and kind.startswith("token_"):
                token = "2.00" + "t" * (int(kind[len("token_"):]) - 4)
            STATE.tokens[token] = uid
        reply = {"access_token": token, "uid": uid, "expires_in": LIFETIME,
                 "remind_in": str(LIFETIME)}
        if kind == "no_uid":
            del reply["uid"]
        self.reply(200, reply)

    def status(self, path, form, files, kind):
        with STATE.lock:
            uid = STATE.tokens.get(form.get("access_token", ""))
        if uid is None:
            self.reply(400, {"error": "expired_token", "error_code": 21327,
                             "request": path})
            return
        if path.endswith("upload.json") and not (files.get("pic") or {}).get("png"):
            self.reply(400, {"error": "no picture", "error_code": 20006, "request": path})
            return
        text = form.get("status", "")
        with STATE.lock:
            STATE.statuses.append(text)
            number = len(STATE.statuses)
        reply = {"id": number, "text": text, "user": {"id": uid}}
        if files.get("pic"):
            reply["original_pic"] = "http://pictures.invalid/%d.png" % number
        if kind == "error_code_200":
            reply["error_code"] = 200
        self.reply(200, reply)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    # Inside a test namespace the service listens on every address there,
    # for applications in namespaces linked to it.
    parser.add_argument("--bind", default="127.0.0.1")
    args = parser.parse_args()
    server = ThreadingHTTPServer((args.bind, args.port), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
