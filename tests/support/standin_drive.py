"""A per-user cloud drive for the stand-in cloud service: the portal's
list_req, stat_req and commit_req (rm, mv, cp, mkdir) on a tree kept in
the state folder.

Nodes are kept by their full path ("/a/b.txt"); the root "/" always
exists. Files whose "status" is 3 are deleted ones the listing still
reports (the client hides them). Action results: 0 done, 2 no such node,
3 the destination exists, 4 no parent folder, 5 a folder into itself,
6 the folder is not empty and the removal not recursive, 7 a bad request.

Test control (route, never used by the client):
  POST /_drive/put  {"userid", "path", "type": 1|2, "size"?, "status"?}
  GET  /_drive/tree?userid=...  every node of the user's drive
"""

import hashlib
import json
import posixpath
from urllib.parse import parse_qsl, urlsplit

from cloud_standin import REGISTRY, attrs

try:
    # Its upload commit answers the actions that are not the drive's own;
    # importing it first keeps this module's commit_req the one registered.
    import standin_transfer  # noqa: F401
except ImportError:
    pass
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


def make_node(kind, path, size=0, status=0, revision=1):
    node = {"type": kind, "size": size, "status": status, "revision": revision}
    if kind == 1:
        digest = hashlib.sha1(path.encode("utf-8")).hexdigest().upper()
        node.update({"gcid": digest, "cid": digest[:32], "section": "s1"})
    return node


def node_attrs(tree, path, with_path):
    node = tree.get(path, make_node(2, "/"))
    out = {}
    if with_path:
        out["path"] = path
        out["nodeid"] = "n" + hashlib.md5(path.encode("utf-8")).hexdigest()[:12]
    out.update({"type": node["type"], "name": posixpath.basename(path) or "/",
                "revision": node.get("revision", 1), "size": node.get("size", 0),
                "status": node.get("status", 0), "has_props": "false",
                "share_url": "http://127.0.0.1/share" + path})
    if node["type"] == 1:
        out.update({"gcid": node["gcid"], "cid": node["cid"], "section": node["section"],
                    "thumbnail_url": "http://127.0.0.1/thumb/" + node["cid"],
                    "url": "http://127.0.0.1/download/" + node["cid"]})
    else:
        kids = children(tree, path)
        out.update({"dcid": "d" + hashlib.md5(path.encode("utf-8")).hexdigest()[:12],
                    "num_files": sum(1 for k in kids if tree[k]["type"] == 1),
                    "num_dirs": sum(1 for k in kids if tree[k]["type"] == 2)})
    return out


@REGISTRY.command("list_req")
def list_folder(handler, request, cloud_user, state):
    tree = drive(state, cloud_user)
    folder = norm(request.get("path", "")) if request is not None else None
    if folder is None or not is_folder(tree, folder):
        return 404, ""
    try:
        offset = int(request.get("offset", "0"))
        limit = int(request.get("max", "-1"))
    except ValueError:
        return 400, ""
    kids = children(tree, folder)
    page = kids[max(offset, 0):] if limit == PAGE_ALL else kids[max(offset, 0):offset + limit]
    nodes = "".join("<node%s/>\n" % attrs(node_attrs(tree, p, False)) for p in page)
    return 200, "<Response%s>\n%s</Response>\n" % (
        attrs({"total_nodes": len(kids), "num_nodes": len(page), "path": folder}), nodes)


@REGISTRY.command("stat_req")
def stat_node(handler, request, cloud_user, state):
    tree = drive(state, cloud_user)
    node = request.find("node") if request is not None else None
    path = norm(node.get("path", "")) if node is not None else None
    if path is None or not exists(tree, path):
        return 404, ""
    return 200, "<Response>\n<node%s/>\n</Response>\n" % attrs(node_attrs(tree, path, True))


def act(tree, action):
    """(status, resulting path) of one commit action."""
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
        for p in subtree(tree, path):
            del tree[p]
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
            for p in subtree(tree, dest):
                del tree[p]
        moved = {dest + p[len(path):]: dict(tree[p]) for p in subtree(tree, path)}
        if kind == "mv":
            for p in subtree(tree, path):
                del tree[p]
        tree.update(moved)
        return 0, dest
    return 7, action.get("path", "")


@REGISTRY.command("commit_req")
def commit(handler, request, cloud_user, state):
    actions = request.findall("action") if request is not None else []
    if UPLOAD_COMMIT is not None and any(a.get("type") not in DRIVE_ACTIONS for a in actions):
        return UPLOAD_COMMIT(handler, request, cloud_user, state)
    tree = drive(state, cloud_user)
    lines = []
    for action in actions:
        status, path = act(tree, action)
        lines.append("<action%s/>\n" % attrs({"type": action.get("type", ""), "path": path,
                                              "status": status}))
    state.save()
    if not lines:
        return 200, "<Response/>\n"
    return 200, "<Response>\n%s</Response>\n" % "".join(lines)


@REGISTRY.route("POST", "/_drive/put")
def control_put(handler, entry, body, fault):
    state = handler.server.state
    request = json.loads(body or b"{}")
    with state.lock:
        tree = drive(state, request["userid"])
        path = norm(request["path"])
        folder = parent(path)
        while folder != "/" and folder not in tree:  # parents appear as needed
            tree[folder] = make_node(2, folder)
            folder = parent(folder)
        tree[path] = make_node(int(request.get("type", 1)), path, int(request.get("size", 0)),
                               int(request.get("status", 0)))
        state.save()
    handler.send(200, b"{}", {"Content-Type": "application/json"})


@REGISTRY.route("GET", "/_drive/tree")
def control_tree(handler, entry, body, fault):
    state = handler.server.state
    userid = dict(parse_qsl(urlsplit(handler.path).query)).get("userid", "")
    with state.lock:
        tree = dict(drive(state, userid))
    handler.send(200, json.dumps(tree, ensure_ascii=False).encode(),
                 {"Content-Type": "application/json"})
