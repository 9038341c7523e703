#!/usr/bin/env python3
"""Writes the seed corpora of the cloud fuzz targets from the cloud stand-in's
own replies: the stand-in's portal commands answer requests as the road
tests make them, each reply is framed as the stand-in sends it, and the JSON
and cookie replies are taken from its account routes' texts.

    fuzz/seeds/cloud_replies.py fuzz/corpus

Run again when the stand-in's replies change."""
import gzip
import hashlib
import os
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))

import cloud_standin  # noqa: E402

SESSION = "fuzz-member-session"  # the key the fuzz target reads frames with
USER = "u1001"
CLOUD = "c" * 24


class Headers(dict):
    def get(self, name, default=None):
        return super().get(name, default)


class Server:
    def __init__(self, state):
        self.state = state
        self.server_address = ("127.0.0.1", 8080)


class FakeHandler:
    """What the stand-in's commands ask of a request handler."""

    def __init__(self, state):
        self.server = Server(state)
        self.headers = Headers(Host="127.0.0.1:8080")

    def cookies(self):
        return {"sessionid": SESSION}


def reply_document(handler, ctype, request_xml):
    request = ET.fromstring(request_xml) if request_xml else None
    status, response = cloud_standin.Handler.portal_command(handler, ctype, request, SESSION)
    rtype = ctype[:-4] + "_resp" if ctype.endswith("_req") else ctype + "_resp"
    return ('<?xml version="1.0" encoding="utf-8"?>\n<Pondrel version="1.0">\n'
            '<Command type="%s" status="%d">\n%s</Command>\n</Pondrel>\n'
            % (rtype, status, response))


def main():
    out = sys.argv[1]
    reply_dir = os.path.join(out, "cloud_reply")
    texts_dir = os.path.join(out, "cloud_texts")
    os.makedirs(reply_dir, exist_ok=True)
    os.makedirs(texts_dir, exist_ok=True)
    cloud_standin.load_extensions()
    state = cloud_standin.State(tempfile.mkdtemp(prefix="kestrova-seeds-"))
    state.data["members"][SESSION] = {"userid": USER}
    state.data["clouds"][CLOUD] = USER
    handler = FakeHandler(state)
    drive = state.data.setdefault("drives", {}).setdefault(USER, {})
    drive["/Photos"] = {"type": 2, "size": 0, "status": 0, "revision": 1}
    digest = hashlib.sha1(b"/Photos/a.jpg").hexdigest().upper()
    drive["/Photos/a.jpg"] = {"type": 1, "size": 1234, "status": 0, "revision": 2,
                              "gcid": digest, "cid": digest[:32], "section": "s1"}
    drive["/Photos/名字 & <b>.png"] = {"type": 1, "size": 0, "status": 0, "revision": 1,
                                      "gcid": "AB" * 20, "cid": "AB" * 16, "section": "s1"}
    session = 'sessionid="%s" userid="%s"' % (CLOUD, USER)
    requests = [
        ("login", "login_req", '<Request login_key="%s" userid="%s"/>' % (SESSION, USER)),
        ("account", "account_req", "<Request %s/>" % session),
        ("list", "list_req", '<Request %s path="/Photos" offset="0" max="-1"/>' % session),
        ("list-root", "list_req", '<Request %s path="/" offset="0" max="1"/>' % session),
        ("stat", "stat_req", '<Request %s><node path="/Photos/a.jpg"/></Request>' % session),
        ("commit-upload", "commit_req",
         '<Request %s><action type="add" path="/Photos/b.jpg" size="10"/></Request>' % session),
        ("query", "query_req", '<Request %s transaction_id="x"><node path="/Photos/b.jpg"/>'
         "</Request>" % session),
        ("devices-add", "commit_login_dev_req",
         '<Request %s><action type="add" userid="%s" peerid="02aa" device="Tablet" '
         'computer_name="ipad"/></Request>' % (session, USER)),
        ("devices", "list_login_dev_req", "<Request %s/>" % session),
        ("notice-add", "commit_trans_file_req",
         '<Request %s><action src_userid="%s" src_peerid="02aa" src_device="Tablet" '
         'src_computer_name="ipad" src_path="/Photos/a.jpg" dst_userid="%s" dst_peerid="02bb" '
         'dst_device="Phone" dst_computer_name="iphone" to_all_dst_dev="true" live_time="600"/>'
         "</Request>" % (session, USER, USER)),
        ("notices", "list_trans_file_req",
         '<Request %s dst_userid="%s" dst_peerid="02bb" to_all_dst_dev="true" read_type="0"/>'
         % (session, USER)),
        ("batch-add", "commit_batch_req",
         '<Request %s><action type="add" batch_id="b1" class="photo" path="/Photos/a.jpg" '
         'record_length="1234"/><action type="add" batch_id="b2" class="memo" '
         'memo_content="hello" memo_size="5"/></Request>' % session),
        ("batches", "list_batch_req",
         '<Request %s class="" desc="true" offset="0" max="50" netdisk_num_file="2"/>' % session),
        ("batch-detail", "stat_netdisk_batch_req",
         '<Request %s batch_id="b1" desc="true" offset="0" max="50"/>' % session),
        ("image-info", "image_info_req",
         '<Request %s><node gcid="%s"/></Request>' % (session, digest)),
        ("echo", "rename_req", '<Request %s><node path="/a" name="b"/></Request>' % session),
    ]
    for name, ctype, request in requests:
        try:
            document = reply_document(handler, ctype, request)
        except Exception as e:  # a command the stand-in answers otherwise
            print("skipped %s: %r" % (name, e), file=sys.stderr)
            continue
        body = document.encode("utf-8")
        # Odd first byte: the document, framed by the target.
        with open(os.path.join(reply_dir, name + ".xml"), "wb") as f:
            f.write(b"\x01" + body)
        # Even first byte: the frame exactly as the stand-in sends it.
        frame = cloud_standin.aes_encrypt(gzip.compress(body, mtime=0), SESSION)
        with open(os.path.join(reply_dir, name + ".frame"), "wb") as f:
            f.write(b"\x00" + frame)
    wrong = cloud_standin.aes_encrypt(gzip.compress(b"<Pondrel/>", mtime=0), "not-" + SESSION)
    with open(os.path.join(reply_dir, "wrong-key.frame"), "wb") as f:
        f.write(b"\x00" + wrong)

    # JSON replies (first byte 0), cookies (1) and nicknames (2).
    import json
    texts = {
        "basic-info.json": (0, json.dumps({"rtn": 0, "data": {
            "nickname": "stand-in", "username": USER, "isVip": 0,
            "storageInfo": {"maxStorage": 5 << 30, "usedStorage": 1 << 20}}})),
        "old-storage.json": (0, json.dumps({"rtn": 0, "data": {
            "_max_storage": "5368709120", "_used_storage": 1048576, "_cookie": "drive-u1001"}})),
        "result.json": (0, json.dumps({"result": 200, "msg": "ok", "usernewno": "1001"})),
        "expired.json": (0, json.dumps({"rtn": 11})),
        "sign-in.cookie": (1, "blogresult=0; path=/, userid=%s; path=/, sessionid=%s; "
                              "path=/, usernick=%%E6%%B5%%8B%%E8%%AF%%95; path=/, "
                              "usrname=%s; path=/, jumpkey=JK0123456789; path=/, sex=m;"
                              % (USER, SESSION, USER)),
        "check.cookie": (1, "result=0abcd; VERIFY_KEY=0123456789ABCDEF; path=/;"),
        "refused.cookie": (1, "blogresult=3; path=/;"),
        "nick-utf8": (2, "%E6%B5%8B%E8%AF%95%20name"),
        "nick-bad": (2, "%ZZ%e6%b5%"),
    }
    for name, (kind, text) in texts.items():
        with open(os.path.join(texts_dir, name), "wb") as f:
            f.write(bytes([kind]) + text.encode("utf-8"))


if __name__ == "__main__":
    main()
