"""A per-user cloud drive for the stand-in cloud service: the portal's
list_req, stat_req and commit_req (rm, mv, cp, mkdir) on a tree kept in
the state folder.

Nodes are kept by their full path ("/a/b.txt"); the root "/" always
exists. A folder's id ("dcid") is its own from its making on: a moved
folder keeps it, a copied one gets a new one, and a folder made where
another was gets another. Files whose "status" is 3 have not settled: an upload the service
accepted at a path no node held, whose bytes have not come whole (its client
went, or is still sending). The listing and stat_req report them (the
client's listing hides them); their download address closes the connection
unanswered. One becomes the file once its upload is reported done, and goes
when the service fails the upload itself. Action results: 0 done, 2 no such node,
3 the destination exists, 4 no parent folder, 5 a folder into itself,
6 the folder is not empty and the removal not recursive, 7 a bad request.

A file node's url, share_url and thumbnail_url are addresses on this
service's own port that the transfer module serves: the bytes uploaded to
that path (or, for nodes put by test control, pattern bytes of the node's
size; the share address gives them without a member session, as a link
handed to another device does) and JPEG thumbnails. Its content id ("cid")
is that of the bytes its address serves, as clients compute it. An upload that the transfer module reports finished becomes a
file node of its size in the uploader's drive, its missing parent folders
made on the way.

Test control (route, never used by the client):
  POST /_drive/put  {"userid", "path", "type": 1|2, "size"?, "status"?,
                     "content"?: text a file's download gives (its size follows),
                     "url_args"?: download options of the transfer module
                     ("stall=1000"...) added to the file's download address}
  POST /_drive/act {"userid", "actions": [{"type": "rm"|"mv"|"cp"|"mkdir", "path",
                     "path_dest"?, "recursive"?, "overwrite"?}...]}  the actions
                     carried out in order as another device of the member
                     would have them carried out (each as a commit's action)
  GET  /_drive/tree?userid=...  every node of the user's drive
  POST /_drive/answer {"status": n}  the next commit of drive actions is answered
                     with that status for each action, none of them done (a
                     service whose statuses mean what this one's do not)
  POST /_drive/synthetic {"userid", "path", "count"}  a folder of count files
                     made up as they are listed (names "照片000001.jpg",
                     "文档000002.doc"..., in that order), so that a folder of
                     100,000 entries costs the service nothing to keep
"""

import functools
import hashlib
import itertools
import json
import os
import posixpath
from urllib.parse import parse_qsl, urlsplit

from cloud_standin import REGISTRY, attrs

try:
    # Its upload commit answers the actions that are not the drive's own;
    # importing it first keeps this module's commit_req the one registered.
    import standin_transfer
except ImportError:
    standin_transfer = None
UPLOAD_COMMIT = REGISTRY.commands.get("commit_req")
DRIVE_ACTIONS = ("rm", "mv", "cp", "mkdir")

PAGE_ALL = -1


def drive(state, userid):
    return state.data.setdefault("drives", {}).setdefault(userid, {})


def norm(path):
    if not path or not path.startswith("/"):
        return None
    clean = posixpath.normpath(path)
    return "/" if clean in ("/", "//") else clean


def parent(path):
    return posixpath.dirname(path) or "/"


def exists(tree, path):
    return path == "/" or path in tree


def is_folder(tree, path):
    return path == "/" or (path in tree and tree[path]["type"] == 2)


def children(tree, folder):
    return sorted((p for p in tree if p != folder and parent(p) == folder),
                  key=lambda p: (tree[p]["type"] != 2, p))


def subtree(tree, path):
    prefix = path.rstrip("/") + "/"
    return [p for p in tree if p == path or p.startswith(prefix)]


FOLDER_IDS = itertools.count(1)


def folder_id(path):
    """A folder id no other folder of this service has had."""
    return "d" + hashlib.md5(("%s\0%d\0%d" % (path, os.getpid(), next(FOLDER_IDS)))
                             .encode("utf-8")).hexdigest()[:12]


def make_node(kind, path, size=0, status=0, revision=1):
    """A node; a file's bytes are size bytes of the transfer module's
    pattern (served at addresses named by its "key") until they are a kept
    upload's ("blob"), and its content id is theirs. A folder has an id of
    its own."""
    node = {"type": kind, "size": size, "status": status, "revision": revision}
    if kind == 2:
        node["dcid"] = folder_id(path)
    if kind == 1:
        digest = hashlib.sha1(path.encode("utf-8")).hexdigest().upper()
        # The pattern bytes follow from the size alone, and so does the
        # hash of them that the service keeps.
        gcid = hashlib.sha1(b"pattern %d" % size).hexdigest().upper()
        node.update({"gcid": gcid, "key": digest[:32], "section": "s1",
                     "cid": pattern_content_id(size) or digest[:32]})
    return node


def origin(handler):
    """Where file bytes and thumbnails are served: this service, or the
    origin set by test control."""
    return (handler.server.state.files_origin or
            "http://127.0.0.1:%d" % handler.server.server_address[1])


SYNTHETIC_KINDS = (("照片", "jpg"), ("文档", "doc"), ("歌曲", "mp3"), ("视频", "mp4"),
                   ("资料", "zip"), ("笔记", "txt"))


def synthetic_entry(folder, index):
    """(path, node) of a synthetic folder's entry at index (from 0)."""
    stem, ext = SYNTHETIC_KINDS[index % len(SYNTHETIC_KINDS)]
    path = posixpath.join(folder, "%s%06d.%s" % (stem, index + 1, ext))
    return path, make_node(1, path, (index * 7919) % 50000000 + 1)


def node_attrs(handler, tree, path, with_path, node=None):
    if node is None:
        node = tree.get(path, make_node(2, "/"))
    out = {}
    if with_path:
        out["path"] = path
        out["nodeid"] = "n" + hashlib.md5(path.encode("utf-8")).hexdigest()[:12]
    out.update({"type": node["type"], "name": posixpath.basename(path) or "/",
                "revision": node.get("revision", 1), "size": node.get("size", 0),
                "status": node.get("status", 0), "has_props": "false"})
    if node["type"] == 1:
        # A kept upload's picture is found by its content id.
        if node.get("unsettled") and standin_transfer is not None:
            item = thumb = standin_transfer.UNSETTLED_PREFIX + node["unsettled"]
        elif node.get("blob"):
            item, thumb = node["blob"], node["cid"]
        else:
            key = node.get("key", node["cid"])
            item, thumb = "%s?size=%d" % (key, node.get("size", 0)), key
        if node.get("url_args"):
            item += ("&" if "?" in item else "?") + node["url_args"]
        out.update({"gcid": node["gcid"], "cid": node["cid"], "section": node["section"],
                    "thumbnail_url": "%s/thumb/%s" % (origin(handler), thumb),
                    "url": "%s/download/%s" % (origin(handler), item),
                    "share_url": "%s/share/%s" % (origin(handler), item)})
    else:
        kids = children(tree, path)
        # Folders kept before folders had ids of their own, and the root,
        # are named by their path.
        dcid = node.get("dcid") or "d" + hashlib.md5(path.encode("utf-8")).hexdigest()[:12]
        out.update({"dcid": dcid, "share_url": "%s/share/%s" % (origin(handler), dcid),
                    "num_files": node.get("synthetic", 0) +
                    sum(1 for k in kids if tree[k]["type"] == 1),
                    "num_dirs": sum(1 for k in kids if tree[k]["type"] == 2)})
    return out


# The listing's request line as the client writes it: these attributes
# with these values, the offset in decimal, and 16 entries from a page's
# first or every entry from the offset.
LIST_FIXED = {"dcid": "", "recursive": "false", "orderby": "", "desc": "false"}


def list_request_as_written(request):
    """Whether a list_req's Request is as the client writes it."""
    if request is None or any(request.get(k) != v for k, v in LIST_FIXED.items()):
        return False
    if request.get("ownerid") != request.get("userid"):
        return False
    offset, limit = request.get("offset"), request.get("max")
    if offset is None or not offset.lstrip("-").isdigit() or offset != str(int(offset)):
        return False
    # A page starts at a multiple of its 16 entries.
    return limit == str(PAGE_ALL) or (limit == "16" and int(offset) % 16 == 0)


@REGISTRY.command("list_req")
def list_folder(handler, request, cloud_user, state):
    if not list_request_as_written(request):
        return 400, ""
    tree = drive(state, cloud_user)
    folder = norm(request.get("path", ""))
    if folder is None or not is_folder(tree, folder):
        return 404, ""
    offset = int(request.get("offset"))
    limit = int(request.get("max"))
    synthetic = tree.get(folder, {}).get("synthetic")
    if synthetic is not None:
        end = synthetic if limit == PAGE_ALL else min(synthetic, offset + limit)
        made = [synthetic_entry(folder, i) for i in range(max(offset, 0), end)]
        nodes = "".join("<node%s/>\n" % attrs(node_attrs(handler, tree, p, False, n))
                        for p, n in made)
        return 200, "<Response%s>\n%s</Response>\n" % (
            attrs({"total_nodes": synthetic, "num_nodes": len(made), "path": folder}), nodes)
    kids = children(tree, folder)
    page = kids[max(offset, 0):] if limit == PAGE_ALL else kids[max(offset, 0):offset + limit]
    nodes = "".join("<node%s/>\n" % attrs(node_attrs(handler, tree, p, False)) for p in page)
    return 200, "<Response%s>\n%s</Response>\n" % (
        attrs({"total_nodes": len(kids), "num_nodes": len(page), "path": folder}), nodes)


@REGISTRY.command("stat_req")
def stat_node(handler, request, cloud_user, state):
    tree = drive(state, cloud_user)
    node = request.find("node") if request is not None else None
    path = norm(node.get("path", "")) if node is not None else None
    if path is None or not exists(tree, path):
        return 404, ""
    return 200, "<Response>\n<node%s/>\n</Response>\n" % attrs(node_attrs(handler, tree, path, True))


def download_name(node):
    """The last part of the path of a file node's download address."""
    return node.get("blob") or node.get("key") or node.get("cid")


def removed(tree, paths, gone):
    """Deletes the nodes, noting in gone the download names of its files."""
    for p in paths:
        if gone is not None and tree[p]["type"] == 1:
            name = download_name(tree[p])
            if name and name not in gone:
                gone.append(name)
        del tree[p]


def act(tree, action, gone=None):
    """(status, resulting path) of one commit action; the download names of
    the files it deletes are added to gone."""
    kind = action.get("type")
    path = norm(action.get("path", ""))
    if path is None or path == "/":
        return 7, action.get("path", "")
    if kind == "mkdir":
        if exists(tree, path):
            return 3, path
        if not is_folder(tree, parent(path)):
            return 4, path
        tree[path] = make_node(2, path)
        return 0, path
    if kind == "rm":
        if not exists(tree, path):
            return 2, path
        if tree[path]["type"] == 2 and children(tree, path) and action.get("recursive") != "true":
            return 6, path
        removed(tree, subtree(tree, path), gone)
        return 0, path
    if kind in ("mv", "cp"):
        dest = norm(action.get("path_dest", ""))
        if dest is None or dest == "/":
            return 7, action.get("path_dest", "")
        if not exists(tree, path):
            return 2, dest
        if dest == path or dest.startswith(path.rstrip("/") + "/"):
            return 5, dest
        if not is_folder(tree, parent(dest)):
            return 4, dest
        if exists(tree, dest):
            if action.get("overwrite") != "true":
                return 3, dest
            removed(tree, subtree(tree, dest), gone)
        moved = {dest + p[len(path):]: dict(tree[p]) for p in subtree(tree, path)}
        if kind == "cp":
            for p, node in moved.items():
                if node["type"] == 2:
                    node["dcid"] = folder_id(p)
        if kind == "mv":
            for p in subtree(tree, path):
                del tree[p]
        tree.update(moved)
        return 0, dest
    return 7, action.get("path", "")


def make_parents(tree, path):
    """Makes the missing folders above path; False when a file is in the way."""
    folder = parent(path)
    missing = []
    while folder != "/" and folder not in tree:
        missing.append(folder)
        folder = parent(folder)
    if not is_folder(tree, folder):
        return False
    for folder in missing:
        tree[folder] = make_node(2, folder)
    return True


CID_WHOLE_LIMIT = 61440
CID_BLOCK = 20480


def bytes_content_id(size, read_at):
    """The content id of size bytes that read_at(offset, n) gives, as
    clients compute it: SHA-1 of the whole below three blocks, else of
    three blocks (the start, a third in, the end); 40 upper-case hex
    digits. None for no bytes, which have none."""
    if size <= 0:
        return None
    digest = hashlib.sha1()
    if size < CID_WHOLE_LIMIT:
        digest.update(read_at(0, size))
    else:
        for offset in (0, size // 3, size - CID_BLOCK):
            digest.update(read_at(offset, CID_BLOCK))
    return digest.hexdigest().upper()


@functools.lru_cache(maxsize=4096)
def pattern_content_id(size):
    """The content id of the pattern bytes a file of that size serves."""
    if standin_transfer is None:
        return None
    return bytes_content_id(size, standin_transfer.pattern)


def content_id(state, blob):
    """The content id the service keeps for a finished upload."""
    path = os.path.join(state.folder, "blobs", blob)
    try:
        with open(path, "rb") as f:
            def read_at(offset, n):
                f.seek(offset)
                return f.read(n)
            return bytes_content_id(os.fstat(f.fileno()).st_size, read_at)
    except OSError:
        return None


def whole_hash(data_chunks):
    """The hash of a file's whole bytes that the service keeps (its "gcid"):
    SHA-1 of every byte, 40 upper-case hex digits."""
    digest = hashlib.sha1()
    for chunk in data_chunks:
        digest.update(chunk)
    return digest.hexdigest().upper()


def blob_gcid(state, blob):
    path = os.path.join(state.folder, "blobs", blob)
    try:
        with open(path, "rb") as f:
            return whole_hash(iter(lambda: f.read(1 << 20), b""))
    except OSError:
        return None


def file_upload(state, upload):
    """Files a finished upload as a node of the uploader's drive."""
    path = norm(upload.get("path", ""))
    if path is None or path == "/":
        return
    tree = drive(state, upload.get("user", ""))
    old = tree.get(path)
    if old is not None and old["type"] == 2:
        return  # a folder is not overwritten by a file
    if not make_parents(tree, path):
        return
    node = make_node(1, path, upload.get("size", 0), 0,
                     old["revision"] + 1 if old is not None else 1)
    if upload.get("complete") and upload.get("sha256"):
        node["blob"] = upload["sha256"]
        node["cid"] = content_id(state, upload["sha256"]) or upload["sha256"][:32].upper()
        node["gcid"] = blob_gcid(state, upload["sha256"]) or node["gcid"]
    gcid = upload.get("action", {}).get("gcid")
    if gcid:
        node["gcid"] = gcid
    tree[path] = node
    state.save()


def keep_unsettled(state, upload):
    """Keeps an accepted upload as a file that has not settled, at a path no
    node holds (a file there stays until the upload is done)."""
    path = norm(upload.get("path", ""))
    if path is None or path == "/":
        return
    tree = drive(state, upload.get("user", ""))
    if path in tree or not make_parents(tree, path):
        return
    node = make_node(1, path, upload.get("size", 0), 3)
    node["unsettled"] = upload["transaction_id"]
    tree[path] = node
    state.save()


def drop_unsettled(state, upload):
    """Removes the unsettled file of an upload the service failed."""
    tree = drive(state, upload.get("user", ""))
    path = norm(upload.get("path", ""))
    node = tree.get(path)
    if node is not None and node.get("unsettled") == upload["transaction_id"]:
        del tree[path]
        state.save()


def gone_names(state):
    """The download names of files deleted so far."""
    return state.data.setdefault("gone_files", [])


def download_gone(state, name):
    """Whether the file a download address names was deleted and no node of
    any drive has its bytes now."""
    with state.lock:
        if name not in state.data.get("gone_files", []):
            return False
        return not any(node.get("type") == 1 and download_name(node) == name
                       for tree in state.data.get("drives", {}).values()
                       for node in tree.values())


if standin_transfer is not None:
    standin_transfer.FINISHED.append(file_upload)
    standin_transfer.ACCEPTED.append(keep_unsettled)
    standin_transfer.FAILED.append(drop_unsettled)
    standin_transfer.GONE.append(download_gone)


def add_file_refusal(tree, action):
    """The status that refuses an upload's add_file to the tree: 3 where a
    folder has its path, 4 where a file stands in the way of its folders,
    7 for a path that is none; 0 when it may go."""
    path = norm(action.get("path", ""))
    if path is None or path == "/":
        return 7
    if is_folder(tree, path):
        return 3
    folder = parent(path)
    while folder != "/" and folder not in tree:
        folder = parent(folder)
    return 0 if is_folder(tree, folder) else 4


ANSWERS = []  # statuses the next drive commits answer every action with


@REGISTRY.command("commit_req")
def commit(handler, request, cloud_user, state):
    actions = request.findall("action") if request is not None else []
    tree = drive(state, cloud_user)
    if UPLOAD_COMMIT is not None and any(a.get("type") not in DRIVE_ACTIONS for a in actions):
        refused = [(a, add_file_refusal(tree, a)) for a in actions if a.get("type") == "add_file"]
        refused = [(a, status) for a, status in refused if status]
        if not refused:
            return UPLOAD_COMMIT(handler, request, cloud_user, state)
        return 200, "<Response>\n%s</Response>\n" % "".join(
            "<action%s/>\n" % attrs({"type": "add_file", "path": a.get("path", ""),
                                     "status": status}) for a, status in refused)
    if ANSWERS:
        status = ANSWERS.pop(0)
        return 200, "<Response>\n%s</Response>\n" % "".join(
            "<action%s/>\n" % attrs({"type": a.get("type", ""), "path": a.get("path", ""),
                                     "status": status}) for a in actions)
    lines = []
    for action in actions:
        status, path = act(tree, action, gone_names(state))
        lines.append("<action%s/>\n" % attrs({"type": action.get("type", ""), "path": path,
                                              "status": status}))
    state.save()
    if not lines:
        return 200, "<Response/>\n"
    return 200, "<Response>\n%s</Response>\n" % "".join(lines)


@REGISTRY.control("/_drive/put")
def control_put(state, request):
    tree = drive(state, request["userid"])
    path = norm(request["path"])
    make_parents(tree, path)  # parents appear as needed
    node = make_node(int(request.get("type", 1)), path, int(request.get("size", 0)),
                     int(request.get("status", 0)))
    if "content" in request and node["type"] == 1:
        data = request["content"].encode("utf-8")
        digest = hashlib.sha256(data).hexdigest()
        folder = os.path.join(state.folder, "blobs")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, digest), "wb") as f:
            f.write(data)
        node.update({"blob": digest, "size": len(data), "gcid": whole_hash([data])})
        node["cid"] = bytes_content_id(len(data), lambda at, n: data[at:at + n]) or node["key"]
    if request.get("url_args") and node["type"] == 1:
        node["url_args"] = request["url_args"]
    tree[path] = node


@REGISTRY.control("/_drive/act")
def control_act(state, request):
    tree = drive(state, request["userid"])
    for action in request.get("actions", []):
        act(tree, {k: ("true" if v else "false") if isinstance(v, bool) else str(v)
                   for k, v in action.items()}, gone_names(state))


@REGISTRY.control("/_drive/answer", save=False)
def control_answer(state, request):
    ANSWERS.append(int(request["status"]))


@REGISTRY.control("/_drive/synthetic")
def control_synthetic(state, request):
    tree = drive(state, request["userid"])
    path = norm(request["path"])
    make_parents(tree, path)
    node = make_node(2, path)
    node["synthetic"] = max(int(request.get("count", 0)), 0)
    tree[path] = node


@REGISTRY.route("GET", "/_drive/tree")
def control_tree(handler, entry, body, fault):
    state = handler.server.state
    userid = dict(parse_qsl(urlsplit(handler.path).query)).get("userid", "")
    with state.lock:
        tree = dict(drive(state, userid))
    handler.send(200, json.dumps(tree, ensure_ascii=False).encode(),
                 {"Content-Type": "application/json"})
