"""Same-account relay, timeline and feedback for the stand-in cloud service.

Portal commands (reached with a valid cloud session, like every command):
  commit_login_dev_req   registers ("add") or unregisters ("rm") a device of
                         the account in the relay registry, with its login time;
                         a device that is not registered is not unregistered
                         (status 1)
  list_login_dev_req     the account's registered devices, oldest first
  commit_trans_file_req  leaves a file notice for a device of the account; it
                         lives for its live_time seconds
  list_trans_file_req    the notices of the asking device (or of every device
                         of the account with to_all_dst_dev "true") of the
                         asked read type; listed unread notices become read
  commit_batch_req       memo, audio and netdisk batches, and "rm" of batches
  list_batch_req         a page of the account's timeline, newest first
  stat_netdisk_batch_req a page of one netdisk batch's files
  image_info_req         the pixel sizes of images by gcid

Routes:
  POST /feedback/accordServer   takes a feedback report ("c=" base64 text,
                                "+" as %2B and "&" as %26) and keeps it
  GET  /relay/share/<token>     the bytes of a noticed file, when the drive
                                keeps them (404 otherwise)
  GET  /relay/file?user=&path=  the same for a timeline file's address
  POST /upload/<transaction id> the transfer module's upload body, its bytes kept
                                as the drive's copy of the path once whole

Test control:
  GET  /_relay/state            {"devices", "notices", "timeline", "feedback"}
  POST /_relay/device           {"userid", "peerid", "device", "computer_name"?}: a
                                device of the account registered as if it had
                                signed in itself
  POST /_relay/image_size       {"gcid": [width, height], ...}
  POST /_relay/file             {"user", "path", "data_b64"}: bytes the share
                                route serves for a cloud path of the account,
                                and the drive's file at that path (a new
                                revision of it when there is one)
  POST /_relay/reset            forgets everything above and the canned answers
  POST /_relay/canned           {"type", "status", "response"}: the next command of
                                that type is answered so, with the Response text
  POST /_relay/clock            {"offset": seconds} added to the service's clock
"""

import base64
import hashlib
import json
import os
import secrets
import sys
import time
from urllib.parse import parse_qsl, urlencode

from cloud_standin import REGISTRY, attrs

POLL_INTERVAL = 15
CLOCK = {"offset": 0}
CANNED = {}  # command type -> [(status, Response text), ...] answered in turn


def command(ctype):
    """A portal command of this module that a canned answer may stand in for."""
    def wrap(fn):
        def answer(handler, request, cloud_user, state):
            if CANNED.get(ctype):
                return CANNED[ctype].pop(0)
            return fn(handler, request, cloud_user, state)
        REGISTRY.command(ctype)(answer)
        return fn
    return wrap


def now():
    return int(time.time()) + int(CLOCK["offset"])


def _data(state):
    data = state.data
    data.setdefault("relay_devices", {})    # user -> {peerid: device}
    data.setdefault("relay_notices", [])    # every notice, oldest first
    data.setdefault("timeline", {})         # user -> [batch, ...] in commit order
    data.setdefault("feedback", [])
    data.setdefault("image_sizes", {})      # gcid -> [width, height]
    data.setdefault("relay_files", {})      # "user\npath" -> file name in the state folder
    data.setdefault("sequence", 0)
    return data


def _next(data):
    data["sequence"] += 1
    return data["sequence"]


def _json(handler, status, value, fault=None):
    handler.send(status, json.dumps(value).encode(), {"Content-Type": "application/json"}, fault)


def _host(handler):
    return handler.headers.get("Host") or "127.0.0.1:%d" % handler.server.server_address[1]


def _action_reply(status=0):
    return 200, "<Response>\n<action%s/>\n</Response>\n" % attrs({"status": status})


# --- relay registry --------------------------------------------------------

@command("commit_login_dev_req")
def commit_login_dev(handler, request, cloud_user, state):
    data = _data(state)
    action = request.find("action") if request is not None else None
    if action is None:
        return 400, ""
    peer = action.get("peerid", "")
    if not peer or action.get("userid", "") != cloud_user:
        return _action_reply(1)
    devices = data["relay_devices"].setdefault(cloud_user, {})
    if action.get("type") == "add":
        known = devices.get(peer)
        devices[peer] = {"userid": cloud_user, "peerid": peer,
                         "device": action.get("device", ""),
                         "computer_name": action.get("computer_name", ""),
                         "login_time": now(),
                         "order": known["order"] if known else _next(data)}
    elif action.get("type") == "rm":
        if devices.pop(peer, None) is None:
            return _action_reply(1)
    else:
        return _action_reply(2)
    state.save()
    return _action_reply(0)


@command("list_login_dev_req")
def list_login_dev(handler, request, cloud_user, state):
    data = _data(state)
    devices = sorted(data["relay_devices"].get(cloud_user, {}).values(), key=lambda d: d["order"])
    lines = "".join("<dev%s/>\n" % attrs({k: d[k] for k in
                                           ("userid", "peerid", "device", "computer_name",
                                            "login_time")})
                    for d in devices)
    return 200, "<Response>\n%s</Response>\n" % lines


# --- file notices ------------------------------------------------------------

@command("commit_trans_file_req")
def commit_trans_file(handler, request, cloud_user, state):
    data = _data(state)
    action = request.find("action") if request is not None else None
    if action is None:
        return 400, ""
    if action.get("src_userid") != cloud_user or action.get("dst_userid") != cloud_user:
        return _action_reply(1)  # a notice goes only between one account's devices
    try:
        live = int(action.get("live_time", "0"))
    except ValueError:
        live = 0
    token = secrets.token_hex(10)
    notice = {k: action.get(k, "") for k in
              ("src_userid", "src_peerid", "src_device", "src_computer_name", "src_path",
               "dst_userid", "dst_peerid", "dst_device", "dst_computer_name")}
    notice.update({"to_all_dst_dev": action.get("to_all_dst_dev", "false"), "token": token,
                   "url": "http://%s/relay/share/%s" % (_host(handler), token),
                   "created": now(), "live_time": live, "read_type": 0,
                   "order": _next(data)})
    data["relay_notices"].append(notice)
    state.save()
    return _action_reply(0)


def _alive(notice):
    return now() < notice["created"] + notice["live_time"]


@command("list_trans_file_req")
def list_trans_file(handler, request, cloud_user, state):
    data = _data(state)
    get = request.get
    if get("dst_userid", "") != cloud_user:
        return 200, '<Response time_interval="%d">\n</Response>\n' % POLL_INTERVAL
    all_devices = get("to_all_dst_dev", "false") == "true"
    try:
        read_type = int(get("read_type", "0"))
    except ValueError:
        read_type = 0
    data["relay_notices"] = [n for n in data["relay_notices"] if _alive(n)]
    chosen = [n for n in data["relay_notices"]
              if n["dst_userid"] == cloud_user and n["read_type"] == read_type
              and (all_devices or n["dst_peerid"] == get("dst_peerid", ""))]
    lines = "".join("<file%s/>\n" % attrs({
        "src_userid": n["src_userid"], "src_peerid": n["src_peerid"],
        "src_device": n["src_device"], "src_computer_name": n["src_computer_name"],
        "src_path": n["src_path"], "dst_userid": n["dst_userid"],
        "dst_peerid": n["dst_peerid"], "dst_device": n["dst_device"],
        "dst_computer_name": n["dst_computer_name"], "url": n["url"],
        "read_type": n["read_type"]}) for n in chosen)
    for n in chosen:
        if n["read_type"] == 0:
            n["read_type"] = 1
    state.save()
    return 200, '<Response time_interval="%d">\n%s</Response>\n' % (POLL_INTERVAL, lines)


def _stored_file(state, user, path):
    """The bytes of a cloud path of the account, when the drive keeps them."""
    data = _data(state)
    name = data["relay_files"].get(user + "\n" + path)
    if name:
        with open(os.path.join(state.folder, "relay_files", name), "rb") as f:
            return f.read()
    for module in list(sys.modules.values()):
        finder = getattr(module, "stored_file_bytes", None)
        if callable(finder) and module is not sys.modules[__name__]:
            found = finder(state, user, path)
            if found is not None:
                return found
    return None


class _Tee:
    """A request body reader that keeps a copy of what it reads."""

    def __init__(self, reader, sink):
        self.reader = reader
        self.sink = sink

    def read(self, *args):
        chunk = self.reader.read(*args)
        self.sink.write(chunk)
        return chunk

    def __getattr__(self, name):
        return getattr(self.reader, name)


def _keep(state, user, path, source):
    """Files the bytes at source as the drive's copy of the user's path."""
    folder = os.path.join(state.folder, "relay_files")
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1((user + "\n" + path).encode()).hexdigest()
    os.replace(source, os.path.join(folder, name))
    with state.lock:
        _data(state)["relay_files"][user + "\n" + path] = name
        state.save()


if hasattr(REGISTRY, "stream_route"):
    # "/upload/" matches what the transfer module's "/upload" does, and as
    # the longer prefix it is found first.
    @REGISTRY.stream_route("POST", "/upload/")
    def kept_upload_body(handler, entry, fault):
        """The transfer module's upload body, with the bytes kept as the
        drive's copy once the upload is whole, so that notices and timeline
        addresses serve what was uploaded."""
        transfer = sys.modules.get("standin_transfer")
        if transfer is None:
            handler.send(404, b"no uploads here", {"Content-Type": "text/plain"}, fault)
            return
        state = handler.server.state
        folder = os.path.join(state.folder, "relay_files")
        os.makedirs(folder, exist_ok=True)
        temporary = os.path.join(folder, "incoming-" + secrets.token_hex(8))
        with open(temporary, "wb") as sink:
            handler.rfile = _Tee(handler.rfile, sink)
            try:
                transfer.upload_body(handler, entry, fault)
            finally:
                handler.rfile = handler.rfile.reader
        with transfer.LOCK:
            up = transfer.UPLOADS.get(handler.cookies().get("transactionid", ""))
            whole = up is not None and up.get("complete")
            user, path = (up["user"], up["path"]) if up is not None else ("", "")
        if whole:
            _keep(state, user, path, temporary)
        else:
            os.remove(temporary)


@REGISTRY.route("GET", "/relay/share")
def share(handler, entry, body, fault):
    state = handler.server.state
    token = entry["path"].rsplit("/", 1)[-1]
    with state.lock:
        notice = next((n for n in _data(state)["relay_notices"] if n["token"] == token), None)
        content = None
        if notice is not None and _alive(notice):
            content = _stored_file(state, notice["src_userid"], notice["src_path"])
    if content is None:
        handler.send(404, b"no such file", {"Content-Type": "text/plain"}, fault)
        return
    handler.send(200, content, {"Content-Type": "application/octet-stream"}, fault)


@REGISTRY.route("GET", "/relay/file")
def drive_file(handler, entry, body, fault):
    state = handler.server.state
    args = entry["args"]
    with state.lock:
        content = _stored_file(state, args.get("user", ""), args.get("path", ""))
    if content is None:
        handler.send(404, b"no such file", {"Content-Type": "text/plain"}, fault)
        return
    handler.send(200, content, {"Content-Type": "application/octet-stream"}, fault)


# --- timeline ----------------------------------------------------------------

def _subclass(path):
    ext = path.rsplit(".", 1)[-1].lower() if "." in path.rsplit("/", 1)[-1] else ""
    if ext in ("png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff"):
        return "image"
    if ext in ("mp4", "mov", "m4v", "avi", "mkv", "3gp"):
        return "video"
    if ext in ("mp3", "m4a", "wav", "aac", "caf", "flac"):
        return "audio"
    return "other"


def _content_id(data):
    """The content id clients compute: SHA-1 of the whole below three blocks
    of 20,480 bytes, else of those three blocks (the start, a third in, the
    end); 40 upper-case hex digits."""
    block = 20480
    if len(data) < 61440:
        return hashlib.sha1(data).hexdigest().upper()
    third = len(data) // 3
    return hashlib.sha1(data[:block] + data[third:third + block] +
                        data[len(data) - block:]).hexdigest().upper()


def _file_entry(state, user, path, host):
    content = _stored_file(state, user, path)
    # The content id and the hash of the bytes the entry's address serves,
    # as the drive gives them; for bytes it does not keep, no content id and
    # a name of the entry's own for its hash.
    cid = ""
    gcid = hashlib.sha1((user + "\n" + path).encode()).hexdigest().upper()
    if content:
        cid = _content_id(content)
        gcid = hashlib.sha1(content).hexdigest().upper()
    return {"action_type": "add_file", "subclass": _subclass(path), "path": path,
            "status": "0", "type": "file", "revision": "1", "gcid": gcid,
            "cid": cid, "size": str(len(content)) if content is not None else "0",
            "section": "0", "last_modified": str(now()),
            "url": "http://%s/relay/file?%s" % (host, urlencode({"user": user, "path": path})),
            "icon": "", "has_thumbnail": "false", "thumbnail_url": "",
            "share_url": "", "has_props": "false"}


@command("commit_batch_req")
def commit_batch(handler, request, cloud_user, state):
    data = _data(state)
    batches = data["timeline"].setdefault(cloud_user, [])
    results = []
    for action in (request.findall("action") if request is not None else []):
        batch_id = action.get("batch_id", "")
        if action.get("type") == "rm":
            before = len(batches)
            batches[:] = [b for b in batches if b["batch_id"] != batch_id]
            results.append({"type": "rm", "batch_id": batch_id,
                            "status": "0" if len(batches) < before else "1"})
            continue
        kind = action.get("class", "")
        batch = next((b for b in batches if b["batch_id"] == batch_id), None)
        if batch is None:
            batch = {"batch_id": batch_id, "class": kind, "batch_time": now(),
                     "order": _next(data), "files": []}
            batches.append(batch)
        if kind == "memo":
            batch["memo_content"] = action.get("memo_content", "")
            batch["memo_size"] = action.get("memo_size", "0")
        elif kind == "audio":
            batch["path"] = action.get("path", "")
            batch["record_length"] = action.get("record_length", "0")
        elif kind == "netdisk":
            batch["files"].append(_file_entry(state, cloud_user, action.get("path", ""),
                                              _host(handler)))
        results.append({"type": "add_file", "class": kind, "batch_id": batch_id,
                        "batch_time": batch["batch_time"], "status": "0"})
    state.save()
    lines = "".join("<action%s/>\n" % attrs(r) for r in results)
    return 200, "<Response>\n%s</Response>\n" % lines


def _page(request, items):
    try:
        offset = max(0, int(request.get("offset", "0")))
        count = max(0, int(request.get("max", "50")))
    except ValueError:
        offset, count = 0, 50
    return items[offset:offset + count]


def _file_line(entry):
    return "<file%s/>\n" % attrs(entry)


def _batch_line(batch, files_per_batch, audio_url=None):
    base = {"class": batch["class"], "batch_id": batch["batch_id"],
            "batch_time": batch["batch_time"]}
    if batch["class"] == "memo":
        base.update({"memo_size": batch.get("memo_size", "0"),
                     "memo_content": batch.get("memo_content", "")})
        return "<batch%s/>\n" % attrs(base)
    if batch["class"] == "audio":
        # The recording's download address once the drive holds its file.
        url = audio_url(batch.get("path", "")) if audio_url else ""
        base.update({"path": batch.get("path", ""), "url": url, "share_url": "",
                     "size": batch.get("record_length", "0")})
        return "<batch%s/>\n" % attrs(base)
    files = batch["files"]
    kinds = {f["subclass"] for f in files}
    base.update({"num_file": len(files), "netdisk_num_file": min(len(files), files_per_batch),
                 "subclass": next(iter(kinds)) if len(kinds) == 1 else "mix",
                 "is_mix_subclass": "true" if len(kinds) > 1 else "false"})
    inner = "".join(_file_line(f) for f in files[:files_per_batch])
    return "<batch%s>\n%s</batch>\n" % (attrs(base), inner)


@command("list_batch_req")
def list_batch(handler, request, cloud_user, state):
    data = _data(state)
    batches = list(data["timeline"].get(cloud_user, []))
    wanted = request.get("class", "")
    if wanted:
        batches = [b for b in batches if b["class"] == wanted]
    newest_first = request.get("desc", "true") == "true"
    batches.sort(key=lambda b: (b["batch_time"], b["order"]), reverse=newest_first)
    try:
        per_batch = int(request.get("netdisk_num_file", "1"))
    except ValueError:
        per_batch = 1
    host = _host(handler)

    def audio_url(path):
        if not path or _stored_file(state, cloud_user, path) is None:
            return ""
        return "http://%s/relay/file?%s" % (host, urlencode({"user": cloud_user, "path": path}))

    lines = "".join(_batch_line(b, per_batch, audio_url) for b in _page(request, batches))
    return 200, "<Response%s>\n%s</Response>\n" % (attrs({"num_batch": len(batches)}), lines)


@command("stat_netdisk_batch_req")
def stat_netdisk_batch(handler, request, cloud_user, state):
    data = _data(state)
    batch_id = request.get("batch_id", "")
    batch = next((b for b in data["timeline"].get(cloud_user, [])
                  if b["batch_id"] == batch_id and b["class"] == "netdisk"), None)
    if batch is None:
        return 404, ""
    files = list(batch["files"])
    if request.get("desc", "true") == "true":
        files.reverse()
    lines = "".join(_file_line(f) for f in _page(request, files))
    return 200, "<Response%s>\n%s</Response>\n" % (
        attrs({"batch_id": batch_id, "num_file": len(batch["files"])}), lines)


@command("image_info_req")
def image_info(handler, request, cloud_user, state):
    sizes = _data(state)["image_sizes"]
    lines = ""
    for node in (request.findall("node") if request is not None else []):
        size = sizes.get(node.get("gcid", ""))
        if size is not None:
            lines += "<node%s/>\n" % attrs({"gcid": node.get("gcid"), "width": size[0],
                                             "height": size[1]})
    return 200, "<Response>\n%s</Response>\n" % lines


# --- feedback ----------------------------------------------------------------

@REGISTRY.route("POST", "/feedback/accordServer")
def feedback(handler, entry, body, fault):
    state = handler.server.state
    form = dict(parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
    coded = body.decode("utf-8", "replace")
    coded = coded[2:] if coded.startswith("c=") else ""
    # Only "+" and "&" are escaped by the client; "/" and "=" come as they are.
    coded = coded.replace("%2B", "+").replace("%26", "&")
    try:
        query = base64.b64decode(coded, validate=True).decode("utf-8")
    except Exception:
        _json(handler, 200, {"rtn": 1, "reason": "unreadable report"}, fault)
        return
    report = {"query": query, "fields": query.split("&"), "form_keys": sorted(form)}
    with state.lock:
        _data(state)["feedback"].append(report)
        state.save()
    _json(handler, 200, {"rtn": 0}, fault)


# --- test control --------------------------------------------------------------

@REGISTRY.route("GET", "/_relay/state")
def relay_state(handler, entry, body, fault):
    state = handler.server.state
    with state.lock:
        data = _data(state)
        value = {"devices": data["relay_devices"], "notices": data["relay_notices"],
                 "timeline": data["timeline"], "feedback": data["feedback"]}
        _json(handler, 200, value)


@REGISTRY.control("/_relay/device")
def control_device(state, request):
    data = _data(state)
    user = request["userid"]
    devices = data["relay_devices"].setdefault(user, {})
    devices[request["peerid"]] = {"userid": user, "peerid": request["peerid"],
                                  "device": request.get("device", ""),
                                  "computer_name": request.get("computer_name", "PC"),
                                  "login_time": now(), "order": _next(data)}


@REGISTRY.control("/_relay/image_size")
def set_image_size(state, request):
    _data(state)["image_sizes"].update(request)


@REGISTRY.control("/_relay/file")
def set_file(state, request):
    content = base64.b64decode(request.get("data_b64", ""))
    folder = os.path.join(state.folder, "relay_files")
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1((request["user"] + "\n" + request["path"]).encode()).hexdigest()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)
    _data(state)["relay_files"][request["user"] + "\n" + request["path"]] = name
    drive = sys.modules.get("standin_drive")
    path = drive.norm(request["path"]) if drive is not None else None
    if path is None or path == "/":
        return
    tree = drive.drive(state, request["user"])
    old = tree.get(path)
    if (old is not None and old["type"] == 2) or not drive.make_parents(tree, path):
        return
    node = drive.make_node(1, path, len(content), 0, old["revision"] + 1 if old else 1)
    blobs = os.path.join(state.folder, "blobs")
    os.makedirs(blobs, exist_ok=True)
    blob = hashlib.sha256(content).hexdigest()
    with open(os.path.join(blobs, blob), "wb") as f:
        f.write(content)
    node["blob"] = blob
    node["cid"] = drive.bytes_content_id(len(content),
                                         lambda at, n: content[at:at + n]) or node["key"]
    tree[path] = node


@REGISTRY.route("POST", "/_relay/reset")
def reset(handler, entry, body, fault):
    state = handler.server.state
    with state.lock:
        CANNED.clear()
        CLOCK["offset"] = 0
        for key in ("relay_devices", "relay_notices", "timeline", "feedback", "image_sizes",
                    "relay_files"):
            state.data.pop(key, None)
        _data(state)
        state.save()
    _json(handler, 200, {})


@REGISTRY.control("/_relay/canned", save=False)
def set_canned(state, request):
    CANNED.setdefault(request["type"], []).append(
        (int(request.get("status", 200)), request.get("response", "")))


@REGISTRY.route("POST", "/_relay/clock")
def set_clock(handler, entry, body, fault):
    CLOCK["offset"] = int(json.loads(body or b"{}").get("offset", 0))
    _json(handler, 200, {})
