#!/usr/bin/env python3
"""A stand-in for every role of the cloud service, on 127.0.0.1 and one port.

Each role lives under a path prefix of its own:
  /member    member-account sign-in        /portal    cloud-drive portal
  /verify    verification pictures         /feedback  feedback
  /register  registration                  /avatar    member portraits
  /userinfo  user information

Written apart from the client: its own AES (python3-cryptography) and gzip
(Python's gzip module) handling of the command frame. State lives in the
folder given with --state, so the service survives a restart. Every request
is logged to <state>/requests.jsonl as one JSON object, with the decrypted
document of portal commands and the client's port ("port": the requests of one
kept connection share it).

Test control (never used by the client):
  POST /_control/fault    {"match": "/portal", "times": 1, and any of
                           "delay": seconds, "status": 500, "drop": true,
                           "no_length": true, "wrong_key": true,
                           "expire": true, "redirect": "http://...",
                           "bare": true: the answer carries none of its own
                           headers (its cookies and type left out),
                           "redirect_status": 307 (302 when not given),
                           "hold": "NAME": the request waits for its release,
                           "args": {...}: a download answered as if its address
                           held these arguments too,
                           "command": "logout_req": only a portal command of that
                           type takes the fault, "command_status": 500: the
                           command is answered with that status and not carried
                           out, "drop_after": true: the request is carried out
                           and its connection then reset with no answer, as a
                           service that fails after it acted or a proxy that
                           cuts the line, "cut_after": true: the request is
                           carried out, the head of its answer and half its body
                           are sent and the connection is then closed, as a line
                           cut mid-answer, "delay_after": seconds: the request is
                           carried out and its answer sent that much later, as
                           a service slow after it acted)
  POST /_control/release  {"hold": "NAME"}: the requests held under the name go on
                          (and later ones are no longer held)
  POST /_control/session  {"sessionid": ..., "userid": ..., "cloud": ...} a member
                          session, and a cloud session when "cloud" is given
  POST /_control/clear    forgets the faults (and the files origin)
  GET  /_control/faults   {"faults": n}: the faults not yet taken
  POST /_control/files    {"origin": "http://host:port"}: file nodes name their
                          download and thumbnail addresses there (another
                          stand-in sharing this one's state folder); "" for
                          this service's own
On start the chosen port is printed as "PORT <n>" on standard output; a port
it cannot listen on (taken by another program) is said on standard error, and
it ends with 1.

Extensions: every module named standin_*.py beside this file is loaded at
start and calls REGISTRY's decorators to add portal commands (by command
type, reached with a valid cloud session) and routes (by method and path
prefix, tried before the roles above). A route or command may raise; the
request is then answered 500 and the error said on standard error. Each request
but those to /_control/ is one line of the log, whatever happens to its answer.
"""

import argparse
import base64
import errno
import glob
import importlib
import gzip
import hashlib
import json
import os
import secrets
import select
import socket
import struct
import sys
import threading
import time
import xml.etree.ElementTree as ET
from email.utils import formatdate, parsedate_to_datetime
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

ROLES = ("/member", "/verify", "/register", "/userinfo", "/portal", "/feedback", "/avatar")


def aes_key(text):
    return hashlib.md5(text.encode("utf-8")).digest()


def aes_encrypt(data, key_text):
    padder = padding.PKCS7(128).padder()
    plain = padder.update(data) + padder.finalize()
    enc = Cipher(algorithms.AES(aes_key(key_text)), modes.ECB()).encryptor()
    return enc.update(plain) + enc.finalize()


def aes_decrypt(data, key_text):
    dec = Cipher(algorithms.AES(aes_key(key_text)), modes.ECB()).decryptor()
    plain = dec.update(data) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(plain) + unpadder.finalize()


def xml_escape(text):
    """The text for an attribute value: line ends and tabs as character
    references, which a reader keeps (written as they are, they read as
    blanks)."""
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&apos;").replace("\n", "&#10;")
            .replace("\r", "&#13;").replace("\t", "&#9;"))


def attrs(pairs):
    return "".join(' %s="%s"' % (k, xml_escape(str(v))) for k, v in pairs.items())


class Registry:
    """Commands and routes that extension modules add."""

    def __init__(self):
        self.commands = {}
        self.routes = []
        self.stream_routes = []

    def command(self, ctype):
        """fn(handler, request, cloud_user, state) -> (status, response text),
        called with state.lock held; request is the Request element or None."""
        def wrap(fn):
            self.commands[ctype] = fn
            return fn
        return wrap

    def route(self, method, prefix):
        """fn(handler, entry, body, fault): answers the request itself with
        handler.send(); entry is already logged."""
        def wrap(fn):
            self.routes.append((method, prefix, fn))
            return fn
        return wrap

    def control(self, path, save=True):
        """A POST route for tests: fn(state, request) runs with state.lock
        held on the JSON body ({} when there is none), the state is saved
        after it unless save is False, and the answer is an empty object."""
        def wrap(fn):
            def route(handler, entry, body, fault):
                state = handler.server.state
                request = json.loads(body or b"{}")
                with state.lock:
                    fn(state, request)
                    if save:
                        state.save()
                handler.send(200, b"{}", {"Content-Type": "application/json"})
            self.routes.append(("POST", path, route))
            return fn
        return wrap

    def stream_route(self, method, prefix):
        """Like route(), but the request body is left unread for fn to
        stream from handler.rfile (bodies too large to hold)."""
        def wrap(fn):
            self.stream_routes.append((method, prefix, fn))
            return fn
        return wrap

    def find_route(self, method, path, stream=False):
        best = None
        for m, prefix, fn in (self.stream_routes if stream else self.routes):
            if m == method and (path == prefix or path.startswith(prefix.rstrip("/") + "/")):
                if best is None or len(prefix) > len(best[0]):
                    best = (prefix, fn)
        return best[1] if best else None


REGISTRY = Registry()


def load_extensions():
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    for file in sorted(glob.glob(os.path.join(here, "standin_*.py"))):
        importlib.import_module(os.path.splitext(os.path.basename(file))[0])


class State:
    """Accounts, sessions and faults, kept in the state folder."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.lock = threading.RLock()
        self.faults = []
        self.holds = {}
        self.files_origin = ""
        self.log_file = open(os.path.join(folder, "requests.jsonl"), "a", encoding="utf-8")
        self.data = self._load()

    def _path(self):
        return os.path.join(self.folder, "state.json")

    def _load(self):
        try:
            with open(self._path(), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {"members": {}, "clouds": {}, "quota": {}}

    def save(self):
        tmp = self._path() + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(self.data, f)
        os.replace(tmp, self._path())

    def log(self, entry):
        with self.lock:
            self.log_file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.log_file.flush()

    def knows_member(self, session):
        """Whether the member session is signed in, here or (for a second
        stand-in on the same state folder) in the state on disk."""
        with self.lock:
            if session in self.data["members"]:
                return True
            return session in self._load().get("members", {})

    def hold(self, name):
        """Waits until the name is released (a minute at most, so that a
        test that fails before its release leaves no request hanging)."""
        with self.lock:
            event = self.holds.setdefault(name, threading.Event())
        event.wait(60)

    def release(self, name):
        self.holds.setdefault(name, threading.Event()).set()

    def take_fault(self, path, command=""):
        with self.lock:
            for fault in self.faults:
                if fault.get("command") and fault["command"] != command:
                    continue
                if path.startswith(fault.get("match", "")):
                    fault["times"] = fault.get("times", 1) - 1
                    if fault["times"] <= 0:
                        self.faults.remove(fault)
                    return fault
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CloudStandIn/1.0"

    def log_message(self, *args):
        pass

    # --- plumbing -------------------------------------------------------

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def cookies(self):
        jar = {}
        for part in (self.headers.get("Cookie") or "").split(";"):
            if "=" in part:
                k, v = part.strip().split("=", 1)
                jar[k] = v
        return jar

    def stale_drive_id(self, cloud):
        """Whether the request's "xdriveid" cookie is a drive id this service
        gave that the client cannot hold with it. A client sends the drive
        id of the cloud session it holds: with a command of a cloud session,
        that session's; with one that names none (a sign-in, the member's
        sign-out), the drive id of a session not yet ended, if any (one ended
        by a sign-out is forgotten with it)."""
        given = self.cookies().get("xdriveid")
        ids = self.server.state.data.get("drive_ids", {})
        owner = next((c for c, d in ids.items() if d == given), None)
        if given is None or owner is None:
            return False
        if cloud is not None:
            return owner != cloud
        return owner not in self.server.state.data["clouds"]

    def peer_gone(self):
        """Whether the client closed its connection (it gave up waiting)."""
        readable, _, _ = select.select([self.connection], [], [], 0)
        try:
            return bool(readable) and self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def send(self, status, body=b"", headers=None, fault=None):
        if fault and fault.get("delay_after"):
            time.sleep(float(fault["delay_after"]))
            if self.peer_gone():
                self.close_connection = True
                return
        if fault and fault.get("drop_after"):
            # Carried out: nothing of the answer goes, the connection is reset.
            self.close_connection = True
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
            return
        headers = dict(headers or {})
        if fault and fault.get("status"):
            status = fault["status"]
        no_length = bool(fault and fault.get("no_length"))
        if fault and fault.get("bare"):
            headers = {}
        self.send_response(status)
        for k, v in headers.items():
            if isinstance(v, list):
                for item in v:
                    self.send_header(k, item)
            else:
                self.send_header(k, v)
        if no_length:
            self.send_header("Connection", "close")
            self.close_connection = True
        elif status != 304:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if fault and fault.get("cut_after"):
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if status != 304:
            self.wfile.write(body)
        self.wfile.flush()

    def log_once(self, entry):
        """Writes the request's line, once: a request whose route fails after
        its line was written (its asker left mid-answer) is still one request."""
        if self.logged is not entry:
            self.server.state.log(entry)
            self.logged = entry

    def handle_any(self, method):
        split = urlsplit(self.path)
        path = split.path
        stream = REGISTRY.find_route(method, path, stream=True)
        body = self.read_body() if method == "POST" and stream is None else b""
        state = self.server.state
        self.logged = None
        entry = {
            "time": time.time(), "port": self.client_address[1], "method": method,
            "path": path, "query": split.query,
            "args": dict(parse_qsl(split.query, keep_blank_values=True)),
            "headers": {k: v for k, v in self.headers.items()},
            "header_list": [[k, v] for k, v in self.headers.items()],
            "body_b64": base64.b64encode(body).decode("ascii"),
        }
        if path.startswith("/_control/"):
            self.control(path, body)
            return
        fault = state.take_fault(path, self.portal_command_type(method, path, body))
        if fault and fault.get("hold"):
            state.hold(fault["hold"])
        if fault and fault.get("delay"):
            time.sleep(float(fault["delay"]))
        if fault and fault.get("drop"):
            self.log_once(entry)
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if fault and fault.get("redirect"):
            self.log_once(entry)
            self.send(fault.get("redirect_status", 302), b"", {"Location": fault["redirect"]})
            return
        role = next((r for r in ROLES if path == r or path.startswith(r + "/")), None)
        route = REGISTRY.find_route(method, path)
        try:
            if stream is not None:
                self.log_once(entry)
                stream(self, entry, fault)
            elif route is not None:
                self.log_once(entry)
                route(self, entry, body, fault)
            elif role == "/portal" and method == "POST":
                self.portal(entry, body, fault)
            elif role == "/avatar" or (role and method == "GET" and path.endswith("/resource")):
                self.log_once(entry)
                self.resource(path, fault)
            elif role is not None:
                self.log_once(entry)
                self.json_role(role, path, entry, body, fault)
            else:
                self.log_once(entry)
                self.send(404, b"no such role", {"Content-Type": "text/plain"}, fault)
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError):
            # The asker left before the whole answer went: nothing more to say.
            self.close_connection = True
        except Exception as e:  # a stand-in answers, whatever the request
            sys.stderr.write(f"stand-in: {method} {path} failed: {e!r}\n")
            entry["error"] = repr(e)
            self.log_once(entry)  # unless its line is written already
            self.send(500, repr(e).encode(), {"Content-Type": "text/plain"})

    def do_GET(self):
        self.handle_any("GET")

    def portal_command_type(self, method, path, body):
        """The command type of a portal POST ("" for anything else), read
        ahead so that a fault can name the command it is for."""
        if method != "POST" or not (path == "/portal" or path.startswith("/portal/")):
            return ""
        try:
            document = gzip.decompress(
                aes_decrypt(body, self.cookies().get("sessionid", ""))).decode("utf-8")
            command = ET.fromstring(document).find("Command")
        except Exception:
            return ""
        return command.get("type", "") if command is not None else ""

    def do_POST(self):
        self.handle_any("POST")

    # --- test control ---------------------------------------------------

    def control(self, path, body):
        state = self.server.state
        request = json.loads(body or b"{}")
        reply = {}
        with state.lock:
            if path == "/_control/fault":
                state.faults.append(request)
            elif path == "/_control/clear":
                state.faults.clear()
                state.files_origin = ""
            elif path == "/_control/files":
                state.files_origin = request.get("origin", "")
            elif path == "/_control/faults":
                reply = {"faults": len(state.faults)}
            elif path == "/_control/release":
                state.release(request.get("hold", ""))
            elif path == "/_control/session":
                state.data["members"][request["sessionid"]] = request.get("userid", "")
                if request.get("cloud"):
                    state.data["clouds"][request["cloud"]] = request.get("userid", "")
                state.save()
        self.send(200, json.dumps(reply).encode(), {"Content-Type": "application/json"})

    # --- roles ----------------------------------------------------------

    def resource(self, path, fault):
        """Bytes with a fixed Last-Modified; a matching If-Modified-Since gets 304."""
        name = path.rsplit("/", 1)[-1] or "index"
        folder = os.path.join(self.server.state.folder, "resources")
        os.makedirs(folder, exist_ok=True)
        file = os.path.join(folder, name)
        if not os.path.exists(file):
            with open(file, "wb") as f:
                f.write(("resource " + name + "\n").encode() * 8)
        mtime = int(os.path.getmtime(file))
        modified = formatdate(mtime, usegmt=True)
        since = self.headers.get("If-Modified-Since")
        if since:
            try:
                if int(parsedate_to_datetime(since).timestamp()) >= mtime:
                    self.send(304, b"", {"Last-Modified": modified}, fault)
                    return
            except (TypeError, ValueError):
                pass
        with open(file, "rb") as f:
            data = f.read()
        self.send(200, data, {"Last-Modified": modified,
                              "Content-Type": "application/octet-stream"}, fault)

    def json_role(self, role, path, entry, body, fault):
        reply = {"rtn": 0, "result": 0, "role": role, "path": path, "args": entry["args"],
                 "body": body.decode("utf-8", "replace")}
        if role == "/userinfo" and path.endswith("/getBasicInfo"):
            reply["data"] = {"nickname": "stand-in", "username": entry["args"].get("userId", ""),
                             "isVip": 0, "storageInfo": {"maxStorage": 5 << 30,
                                                          "usedStorage": 1 << 20}}
        if fault and fault.get("expire"):
            reply["rtn"] = 11
        self.send(200, json.dumps(reply).encode(), {"Content-Type": "application/json"}, fault)

    def portal(self, entry, body, fault):
        session = self.cookies().get("sessionid", "")
        try:
            document = gzip.decompress(aes_decrypt(body, session)).decode("utf-8")
        except Exception as e:
            entry["error"] = "unreadable frame: " + repr(e)
            self.log_once(entry)
            self.send(400, b"unreadable frame", {"Content-Type": "text/plain"}, fault)
            return
        entry["document"] = document
        self.log_once(entry)
        self.document = document
        root = ET.fromstring(document)
        command = root.find("Command")
        request = command.find("Request") if command is not None else None
        ctype = command.get("type", "") if command is not None else ""
        rtype = ctype[:-4] + "_resp" if ctype.endswith("_req") else ctype + "_resp"
        if fault and "command_status" in fault:
            status, response = int(fault["command_status"]), ""
        else:
            status, response = self.portal_command(ctype, request, session)
        if fault and fault.get("expire"):
            status, response = 403, ""
        reply = ('<?xml version="1.0" encoding="utf-8"?>\n<Pondrel version="1.0">\n'
                 '<Command type="%s" status="%d">\n%s</Command>\n</Pondrel>\n'
                 % (rtype, status, response))
        key = session
        if fault and fault.get("wrong_key"):
            key = "not-" + session
        frame = aes_encrypt(gzip.compress(reply.encode("utf-8"), mtime=0), key or "none")
        self.send(200, frame, {"Content-Type": "application/octet-stream"}, fault)

    def portal_command(self, ctype, request, session):
        """(status, Response element text) of one command."""
        state = self.server.state
        data = state.data
        get = (lambda name: request.get(name, "")) if request is not None else (lambda name: "")
        with state.lock:
            if ctype == "login_req":
                if get("login_key") not in data["members"] or get("login_key") != session:
                    return 401, ""
                # A cloud sign-in comes before the client holds the new
                # session's drive id.
                if self.stale_drive_id(None):
                    return 400, ""
                cloud = secrets.token_hex(12)
                data["clouds"][cloud] = get("userid")
                # Each cloud session a drive id of its own, so that one sent
                # with another session shows.
                data.setdefault("drive_ids", {})[cloud] = "drive-%s-%s" % (get("userid"), cloud[:6])
                state.save()
                return 200, "<Response%s/>\n" % attrs({"sessionid": cloud})
            cloud_user = data["clouds"].get(get("sessionid"))
            if cloud_user is None or cloud_user != get("userid"):
                return 403, ""
            if self.stale_drive_id(get("sessionid")):
                return 400, ""
            if ctype == "account_req":
                quota = data["quota"].get(cloud_user, {})
                return 200, "<Response%s/>\n" % attrs({
                    "cookie": data.get("drive_ids", {}).get(get("sessionid"), "drive-" + cloud_user),
                    "total_space": quota.get("total_space", 5 << 30),
                    "used_space": quota.get("used_space", 1 << 20),
                    "total_bandwidth": quota.get("total_bandwidth", 10 << 30),
                    "used_bandwidth": quota.get("used_bandwidth", 0),
                    "is_vip": "false"})
            if ctype == "logout_req":
                del data["clouds"][get("sessionid")]
                state.save()
                return 200, ""
            extension = REGISTRY.commands.get(ctype)
            if extension is not None:
                return extension(self, request, cloud_user, state)
            # Any other command is echoed: its request attributes and children.
            children = "".join("<echo%s/>\n" % attrs(child.attrib) for child in list(request))
            return 200, "<Response%s>\n%s</Response>\n" % (attrs(request.attrib), children)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bind", default="127.0.0.1")
    args = parser.parse_args()
    sys.modules.setdefault("cloud_standin", sys.modules[__name__])
    load_extensions()
    try:
        server = ThreadingHTTPServer((args.bind, args.port), Handler)
    except OSError as error:
        # Said in a line rather than a traceback: a stand-in left running
        # from before is the common cause, and ending it is the remedy.
        if error.errno == errno.EADDRINUSE:
            print("cloud_standin.py: port %d of %s is taken: another program listens there"
                  " (a stand-in started before and still running?); end it, or give another"
                  " --port" % (args.port, args.bind), file=sys.stderr)
        else:
            print("cloud_standin.py: cannot listen on port %d of %s: %s"
                  % (args.port, args.bind, error.strerror), file=sys.stderr)
        sys.exit(1)
    server.daemon_threads = True
    server.state = State(args.state)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
