"""Cloud transfers for the stand-in cloud service: the upload commit, the
streamed body post and the query polling, file downloads, thumbnails in the
eight sizes (real JPEGs drawn at the asked size by cjpeg) and portraits.

Uploads: a commit that wants the body hands out http://HOST/upload/<transaction
id>; the body is taken there only with the cookie "transactionid" naming the
same upload (any other body post is answered 404).

Test control:
  POST /_transfer/script  {"path": cloud path, and any of
                           "commit_status": n (the Command status),
                           "action_status": n, "need_upload": bool,
                           "bare_reply": true (a Response without its action),
                           "body_status": n (answer to the body post),
                           "body_rate": B (the body is read B bytes a second,
                                           a tenth of them at a time),
                           "body_early": true (answer before reading the body,
                                               then close the connection),
                           "query_statuses": [n, ...] (node statuses, in turn;
                                               then 4 when the body arrived
                                               whole or was not needed, else 5)}
  POST /_transfer/reset   forgets scripts and uploads
  GET  /_transfer/uploads every upload: path, size, need, transaction id,
                          cookies and Content-Length of its body post, bytes
                          received, sha256 of the body, queries asked

Finished uploads: a body that arrives whole is kept in <state>/blobs under
the sha256 of its bytes; the first query that answers 4 calls every
function in FINISHED with (state, upload), under the state's lock (the
drive module files the upload as a node there). A commit that wants the
body calls every function in ACCEPTED so (the drive keeps the upload as
an entry that has not settled); one the service fails itself, its body
answered with a status other than 200 or a query with a node status that
fails it (3, 5, any but 1, 4 and 6), every function in FAILED, once. An
upload whose client went (its body cut, or no query after it) calls
neither: the service keeps it unsettled.

Downloads: GET /download/<sha256> gives the bytes of a kept upload; GET
/download/<name>?size=N gives N bytes of pattern() (default 1000); GET
/share/... the same to anyone (a shared file's link needs no session); 404
for the address of a file that was deleted and is named by nothing now; all
with any of status=S, nolength=1 (no Content-Length, the connection
closes after the body), cut=K (announces N, sends K bytes, closes), stall=K (sends K bytes, then nothing
until the client goes), rate=B (sends B bytes a second, a tenth of them at a time),
hang=SECONDS (answers nothing for that long); a fault
whose "args" hold any of them answers one request so.
Downloads and thumbnails answer 403 to a request without the cookie
"sessionid" of a signed-in member (portraits do not ask for one).
Thumbnails: GET /thumb/<name>?s=sqX72 (and the other sizes) gives a JPEG of
72 x 72; s=NX a JPEG N wide and 3/4 of that high: the picture of the kept
upload when a drive file of content id <name> has one that is a JPEG, else
a drawn gradient; same options as downloads
(plus empty=1 for a Content-Length of 0). Portraits: GET
/avatar/imgus/<name>.gif?s=96X, the same JPEGs.
"""

import hashlib
import json
import os
import re
import secrets
import socket
import subprocess
import threading
import time

from cloud_standin import REGISTRY, attrs

PATTERN = bytes((i * 7 + 3) % 251 for i in range(251))
_BLOCK = PATTERN * ((1 << 20) // len(PATTERN) + 2)

LOCK = threading.Lock()
SCRIPTS = {}
UPLOADS = {}
FINISHED = []  # fn(state, upload) once an upload is reported done
ACCEPTED = []  # fn(state, upload) once a commit that wants the body is accepted
FAILED = []  # fn(state, upload) once the service fails an upload itself
UNSETTLED_PREFIX = "unsettled-"  # a download address of an upload not settled
# fn(state, name) -> True when the file a download address names (the last
# part of its path) was deleted and nothing names it now: answered 404.
GONE = []
BLOB_NAME = re.compile(r"^[0-9a-f]{64}$")
PNM_HEAD = re.compile(rb"(P[56])\s+(\d+)\s+(\d+)\s+255\s")


def blob_path(state, name):
    """The kept upload of that sha256, or None for any other name."""
    if not BLOB_NAME.match(name):
        return None
    return os.path.join(state.folder, "blobs", name)


def pattern(offset, length):
    """Bytes offset .. offset+length of the endless download pattern."""
    out = []
    while length > 0:
        start = offset % len(PATTERN)
        n = min(length, len(_BLOCK) - start)
        out.append(_BLOCK[start:start + n])
        offset += n
        length -= n
    return b"".join(out)


def _json(handler, status, value):
    handler.send(status, json.dumps(value).encode(), {"Content-Type": "application/json"})


# --- test control --------------------------------------------------------

@REGISTRY.route("POST", "/_transfer/script")
def script(handler, entry, body, fault):
    request = json.loads(body or b"{}")
    with LOCK:
        SCRIPTS[request.get("path", "")] = request
    _json(handler, 200, {})


@REGISTRY.route("POST", "/_transfer/reset")
def reset(handler, entry, body, fault):
    with LOCK:
        SCRIPTS.clear()
        UPLOADS.clear()
    _json(handler, 200, {})


@REGISTRY.route("GET", "/_transfer/uploads")
def uploads(handler, entry, body, fault):
    with LOCK:
        value = [{k: v for k, v in up.items() if k not in ("hash", "script")}
                 for up in UPLOADS.values()]
    _json(handler, 200, value)


# --- upload --------------------------------------------------------------

@REGISTRY.command("commit_req")
def commit(handler, request, cloud_user, state):
    action = request.find("action") if request is not None else None
    if action is None:
        return 400, ""
    path = action.get("path", "")
    with LOCK:
        plan = dict(SCRIPTS.get(path, {}))
    if plan.get("commit_status"):
        return int(plan["commit_status"]), ""
    need = bool(plan.get("need_upload", True))
    tid = secrets.token_hex(8)
    node = secrets.token_hex(6)
    host = handler.headers.get("Host") or "127.0.0.1:%d" % handler.server.server_address[1]
    with LOCK:
        UPLOADS[tid] = {"path": path, "size": int(action.get("size") or 0), "need": need,
                        "transaction_id": tid, "nodeid": node, "user": cloud_user,
                        "action": dict(action.attrib), "cookies": None,
                        "content_length": None, "received": 0, "complete": False,
                        "sha256": None, "queries": 0, "query_times": [],
                        "statuses": list(plan.get("query_statuses", [])),
                        "hash": hashlib.sha256(), "script": plan}
    if plan.get("bare_reply"):
        UPLOADS[tid]["need"] = False
        return 200, "<Response/>\n"
    if need and not int(plan.get("action_status", 0)):
        for fn in ACCEPTED:
            fn(state, UPLOADS[tid])
    response = {"path": path, "status": int(plan.get("action_status", 0)),
                "need_upload": "true" if need else "false", "transaction_id": tid,
                "url": "http://%s/upload/%s" % (host, tid), "nodeid": node}
    return 200, "<Response>\n<action%s/>\n</Response>\n" % attrs(response)


@REGISTRY.stream_route("POST", "/upload")
def upload_body(handler, entry, fault):
    cookies = handler.cookies()
    length = int(handler.headers.get("Content-Length") or 0)
    tid = cookies.get("transactionid", "")
    with LOCK:
        # At the address its commit handed out, and named by its cookie.
        up = UPLOADS.get(tid) if entry["path"] == "/upload/" + tid else None
        if up is not None:
            up["cookies"] = cookies
            up["content_length"] = handler.headers.get("Content-Length")
        plan = up["script"] if up is not None else {}
    status = int(plan.get("body_status", 200)) if up is not None else 404
    if up is not None and status != 200:
        _failed(handler.server.state, up)
    if plan.get("body_early"):
        handler.close_connection = True
        handler.send(status, b"early", {"Content-Type": "text/plain", "Connection": "close"})
        return
    digest = hashlib.sha256()
    received = 0
    folder = os.path.join(handler.server.state.folder, "blobs")
    os.makedirs(folder, exist_ok=True)
    incoming = os.path.join(folder, "incoming-" + secrets.token_hex(8))
    rate = int(plan.get("body_rate", 0))
    with open(incoming, "wb") as sink:
        while received < length:
            chunk = handler.rfile.read(min(max(rate // 10, 1) if rate else 1 << 20,
                                           length - received))
            if not chunk:
                break
            digest.update(chunk)
            sink.write(chunk)
            received += len(chunk)
            if rate:
                time.sleep(0.1)
    complete = up is not None and received == length == up["size"]
    if complete:
        os.replace(incoming, os.path.join(folder, digest.hexdigest()))
    else:
        os.remove(incoming)
    if up is not None:
        with LOCK:
            up["received"] = received
            up["sha256"] = digest.hexdigest()
            up["complete"] = complete
    if received < length:
        handler.close_connection = True
        return
    handler.send(status, b"ok", {"Content-Type": "text/plain"})


def _failed(state, up):
    """Tells FAILED of an upload the service failed, once."""
    with LOCK:
        told = up.get("failed")
        up["failed"] = True
    if not told:
        with state.lock:
            for fn in FAILED:
                fn(state, up)


@REGISTRY.command("query_req")
def query(handler, request, cloud_user, state):
    tid = request.get("transaction_id", "") if request is not None else ""
    node = request.find("node") if request is not None else None
    path = node.get("path", "") if node is not None else ""
    with LOCK:
        up = UPLOADS.get(tid)
        if up is None:
            up = next((u for u in UPLOADS.values() if u["path"] == path), None)
        if up is None:
            status = 5
        else:
            up["queries"] += 1
            up["query_times"].append(time.time())
            if up["statuses"]:
                status = int(up["statuses"].pop(0))
            else:
                status = 4 if (up["complete"] or not up["need"]) else 5
        finished = up is not None and status == 4 and not up.get("finished")
        if finished:
            up["finished"] = True
    if finished:
        for fn in FINISHED:
            fn(state, up)
    elif up is not None and status not in (1, 4, 6):
        _failed(state, up)
    return 200, "<Response>\n<node%s/>\n</Response>\n" % attrs({"path": path, "status": status})


# --- downloads, thumbnails, portraits ------------------------------------

def _hang(handler, seconds):
    """Answers nothing until the client goes or the time is up."""
    end = time.time() + seconds
    handler.connection.settimeout(0.2)
    while time.time() < end:
        try:
            if handler.connection.recv(1, socket.MSG_PEEK) == b"":
                break
        except socket.timeout:
            continue
        except OSError:
            break
    handler.close_connection = True


def _serve(handler, args, size, body_at):
    """Answers with size bytes from body_at(offset, n), as the options say."""
    if args.get("hang"):
        _hang(handler, float(args["hang"]))
        return
    status = int(args.get("status", 200))
    no_length = args.get("nolength") == "1"
    cut = int(args["cut"]) if "cut" in args else None
    stall = int(args["stall"]) if "stall" in args else None
    rate = int(args["rate"]) if "rate" in args else None
    if status != 200:
        size = 0
    handler.send_response(status)
    handler.send_header("Content-Type", "application/octet-stream")
    if no_length:
        handler.send_header("Connection", "close")
        handler.close_connection = True
    else:
        handler.send_header("Content-Length", str(size))
    if cut is not None:
        handler.close_connection = True
    handler.end_headers()
    send = size if cut is None else min(cut, size)
    if stall is not None:
        send = min(stall, send)
    offset = 0
    step = max(rate // 10, 1) if rate else 1 << 20
    while offset < send:
        n = min(step, send - offset)
        handler.wfile.write(body_at(offset, n))
        offset += n
        if rate:
            handler.wfile.flush()
            time.sleep(0.1)
    handler.wfile.flush()
    if stall is not None:
        _hang(handler, 30)


def _member_cookie(handler):
    """True when the request carries a signed-in member's session cookie;
    else answers 403 itself."""
    if handler.server.state.knows_member(handler.cookies().get("sessionid", "")):
        return True
    handler.send(403, b"no member session", {"Content-Type": "text/plain"})
    return False


@REGISTRY.route("GET", "/download")
def download(handler, entry, body, fault):
    if not _member_cookie(handler):
        return
    _serve_file(handler, entry, fault)


@REGISTRY.route("GET", "/share")
def share(handler, entry, body, fault):
    # A shared file's link is handed to other devices: it needs no session.
    _serve_file(handler, entry, fault)


def _serve_file(handler, entry, fault):
    # An upload that has not settled has no bytes to give: the connection
    # is closed unanswered.
    if entry["path"].rsplit("/", 1)[-1].startswith(UNSETTLED_PREFIX):
        handler.close_connection = True
        return
    # A fault's "args" answer this request as if its address held them too.
    args = dict(entry["args"], **((fault or {}).get("args") or {}))
    name = entry["path"].rsplit("/", 1)[-1]
    if any(gone(handler.server.state, name) for gone in GONE):
        handler.send(404, b"no such file", {"Content-Type": "text/plain"})
        return
    kept = blob_path(handler.server.state, name)
    if kept is not None and os.path.isfile(kept):
        with open(kept, "rb") as f:
            def body_at(offset, n):
                f.seek(offset)
                return f.read(n)
            _serve(handler, args, os.fstat(f.fileno()).st_size, body_at)
        return
    size = int(args.get("size", 1000))
    _serve(handler, args, size, pattern)


def _dimensions(arg):
    if arg.startswith("sqX"):
        side = int(arg[3:])
        return side, side
    if arg.endswith("X"):
        width = int(arg[:-1])
        return width, width * 3 // 4
    raise ValueError("unknown size " + arg)


def jpeg(width, height, seed):
    """A picture drawn at the asked size: a gradient with a band per seed."""
    xs = bytes(x * 255 // max(width - 1, 1) for x in range(width))
    band = seed % 256
    rows = []
    for y in range(height):
        row = bytearray(3 * width)
        row[0::3] = xs
        row[1::3] = bytes([y * 255 // max(height - 1, 1)]) * width
        row[2::3] = bytes([band]) * width
        rows.append(bytes(row))
    ppm = b"P6\n%d %d\n255\n" % (width, height) + b"".join(rows)
    return subprocess.run(["cjpeg", "-quality", "85"], input=ppm, stdout=subprocess.PIPE,
                          check=True).stdout


def _kept_picture(state, cid):
    """The kept upload of a drive file whose content id is cid, or None."""
    with state.lock:
        for tree in state.data.get("drives", {}).values():
            for node in tree.values():
                if node.get("cid") == cid and node.get("blob"):
                    return blob_path(state, node["blob"])
    return None


def scaled_jpeg(path, width, height):
    """A JPEG of width x height of the picture a kept JPEG holds, cut to
    that shape about its middle; None when the file is no JPEG."""
    try:
        with open(path, "rb") as f:
            if f.read(2) != b"\xff\xd8":
                return None
        pnm = subprocess.run(["djpeg", "-pnm", path], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, check=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    # "P6" (colour) or "P5" (grey), width, height, maximum, one blank, pixels
    # (which may begin with bytes that read as blanks).
    head = PNM_HEAD.match(pnm)
    if head is None:
        return None
    channels = 3 if head.group(1) == b"P6" else 1
    source_width, source_height = int(head.group(2)), int(head.group(3))
    pixels = pnm[head.end():]
    if source_width <= 0 or source_height <= 0 or \
            len(pixels) < source_width * source_height * channels:
        return None
    scale = max(width / source_width, height / source_height)
    left = (source_width - width / scale) / 2
    top = (source_height - height / scale) / 2
    xs = [min(int(left + (x + 0.5) / scale), source_width - 1) for x in range(width)]
    rows = []
    for y in range(height):
        sy = min(int(top + (y + 0.5) / scale), source_height - 1)
        base = sy * source_width
        row = bytearray()
        for sx in xs:
            at = (base + sx) * channels
            row += pixels[at:at + channels] * (3 // channels)
        rows.append(bytes(row))
    ppm = b"P6\n%d %d\n255\n" % (width, height) + b"".join(rows)
    return subprocess.run(["cjpeg", "-quality", "85"], input=ppm, stdout=subprocess.PIPE,
                          check=True).stdout


def _thumb(handler, entry, name):
    args = entry["args"]
    if args.get("empty") == "1":
        _serve(handler, args, 0, pattern)
        return
    if args.get("hang") or args.get("status"):
        _serve(handler, args, 0, pattern)
        return
    width, height = _dimensions(args.get("s", ""))
    kept = _kept_picture(handler.server.state, name)
    data = scaled_jpeg(kept, width, height) if kept else None
    if data is None:
        data = jpeg(width, height, sum(name.encode()))
    _serve(handler, args, len(data), lambda offset, n: data[offset:offset + n])


@REGISTRY.route("GET", "/thumb")
def thumb(handler, entry, body, fault):
    if not _member_cookie(handler):
        return
    _thumb(handler, entry, entry["path"].rsplit("/", 1)[-1])


@REGISTRY.route("GET", "/avatar/imgus")
def portrait(handler, entry, body, fault):
    _thumb(handler, entry, entry["path"].rsplit("/", 1)[-1])
