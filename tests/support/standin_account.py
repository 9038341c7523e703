"""Member accounts for the stand-in cloud service: the account check, the
verification pictures, sign-in and sign-out, registration and the member's
basic information.

Accounts keep MD5hex(MD5hex(password)) only, the form the sign-in hash is
checked against. Verification pictures are real PNGs drawn here with the
code the service then expects, handed out under a VERIFY_KEY cookie.
Three wrong passwords in a row make the account need a picture (a control
route sets how many).

Test control (routes, never used by the client):
  POST /_account/add    {"name", "password", "userid", "nick"?, "locked"?,
                         "result"?: the "blogresult" every sign-in of the
                         account is answered (a result the client may not know)}
  POST /_account/quota  {"userid", "total_space"?, "used_space"?,
                         "total_bandwidth"?, "used_bandwidth"?}
  POST /_account/weak   {"password"}  a password the check calls weak
  POST /_account/fails_before_picture {"fails"}  how many wrong passwords in
                         a row make an account need a picture (3 at start)
  GET  /_account/codes  {"pictures": {VERIFY_KEY: code} of the pictures not
                         yet used, "latest": the last one's code, "sms": ..}
  POST /_account/bare_key {}  the next picture's cookie is "VERIFY_KEY=<key>"
                         alone, with no ";" after it
  POST /_account/picture {"body_b64"}  the next picture's body is these bytes
                         (a key is still handed out), for damaged pictures

The sign-in and registration forms are read as the client writes them
(read_form): values as they stand, only the escapes of the characters that
would change the form read back.

Registration answers: 0 registered; 1 a parameter missing or malformed;
4001 an account that is neither an e-mail address (type 1), a mobile
number (type 2) nor a plain name of 4 to 60 letters and digits with a
letter (type 3); 4002 the account is taken; 4003 a weak password; 4005 a
nickname that is empty, longer than 16 characters or holds a control
character; 4006 a wrong verification code (the picture's for types 1 and
3, the SMS code for type 2).
"""

import base64
import hashlib
import re
import json
import secrets
import struct
import zlib
from urllib.parse import quote, unquote

from cloud_standin import REGISTRY

CODE_LETTERS = "0123456789ABCDEF"
WRONG_PASSWORDS_BEFORE_PICTURE = 3


# The escapes a client may use in a form value: those of the characters
# that would change the form itself ("%", "&", "+", "=" and the control
# characters). Every other character comes as it is.
FORM_ESCAPE = re.compile(rb"%(0[0-9A-Fa-f]|1[0-9A-Fa-f]|7[Ff]|2[56Bb]|3[Dd])")


def read_form(body):
    """A form body as the client writes it: fields split at "&", each at its
    first "=", the values as they stand. Only the escapes of FORM_ESCAPE are
    read back; any other "%XX", and "+", stay as written, so a value that
    was escaped where it should not be does not match what was stored."""
    form = {}
    for field in body.split(b"&"):
        name, _, value = field.partition(b"=")
        value = FORM_ESCAPE.sub(lambda m: bytes([int(m.group(1), 16)]), value)
        form[name.decode("utf-8", "replace")] = value.decode("utf-8", "replace")
    return form


def md5hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def fails_before_picture(state):
    return state.data.get("fails_before_picture", WRONG_PASSWORDS_BEFORE_PICTURE)


def accounts(state):
    return state.data.setdefault("accounts", {})


def pictures(state):
    return state.data.setdefault("pictures", {})


# --- pictures --------------------------------------------------------------

# 3x5 glyphs, one row a string, for the letters of CODE_LETTERS.
GLYPHS = {
    "0": ["###", "#.#", "#.#", "#.#", "###"], "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["###", "..#", "###", "#..", "###"], "3": ["###", "..#", ".##", "..#", "###"],
    "4": ["#.#", "#.#", "###", "..#", "..#"], "5": ["###", "#..", "###", "..#", "###"],
    "6": ["###", "#..", "###", "#.#", "###"], "7": ["###", "..#", ".#.", ".#.", ".#."],
    "8": ["###", "#.#", "###", "#.#", "###"], "9": ["###", "#.#", "###", "..#", "###"],
    "A": [".#.", "#.#", "###", "#.#", "#.#"], "B": ["##.", "#.#", "##.", "#.#", "##."],
    "C": [".##", "#..", "#..", "#..", ".##"], "D": ["##.", "#.#", "#.#", "#.#", "##."],
    "E": ["###", "#..", "##.", "#..", "###"], "F": ["###", "#..", "##.", "#..", "#.."],
}


def png(width, height, pixel):
    """An 8-bit grey PNG; pixel(x, y) gives 0..255."""
    raw = b"".join(b"\0" + bytes(pixel(x, y) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def draw_code(code, scale=4):
    """The code in dark glyphs on a light, lightly speckled ground."""
    noise = secrets.token_bytes(64)
    width, height = (len(code) * 4 + 1) * scale, 7 * scale

    def pixel(x, y):
        gx, gy = x // scale, y // scale
        index, column = divmod(gx - 1, 4)
        if 0 <= index < len(code) and column < 3 and 1 <= gy <= 5:
            if GLYPHS[code[index]][gy - 1][column] == "#":
                return 30
        return 220 + noise[(x * 7 + y * 13) % len(noise)] % 30

    return png(width, height, pixel)


def new_picture(state, kind):
    code = "".join(secrets.choice(CODE_LETTERS) for _ in range(4))
    key = secrets.token_hex(16)
    pictures(state)[key] = {"code": code, "kind": kind}
    state.save()
    return key, code


def take_code(state, key):
    """The code of a picture, used once."""
    entry = pictures(state).pop(key or "", None)
    state.save()
    return entry["code"] if entry else None


@REGISTRY.route("GET", "/verify/image")
def verify_image(handler, entry, body, fault):
    state = handler.server.state
    kind = "register" if entry["args"].get("t") == "MEA" else "login"
    with state.lock:
        key, code = new_picture(state, kind)
        bare = state.data.pop("bare_key", False)
        body = state.data.pop("picture_body", None)
    cookie = ("VERIFY_KEY=%s" if bare else "VERIFY_KEY=%s; path=/") % key
    body = draw_code(code) if body is None else base64.b64decode(body)
    handler.send(200, body, {"Content-Type": "image/png", "Set-Cookie": cookie}, fault)


# --- sign-in -------------------------------------------------------------

def set_cookies(pairs):
    return ["%s=%s; path=/" % (k, v) for k, v in pairs]


def refuse_stale_drive_id(handler, fault):
    """Refuses (400) a sign-in's or sign-out's request that carries the
    drive id of a cloud session that has ended: the client forgets it as
    the session ends."""
    if handler.stale_drive_id(None):
        handler.send(400, b"the drive id of a cloud session that has ended",
                     {"Content-Type": "text/plain"}, fault)
        return True
    return False


@REGISTRY.route("GET", "/member/check")
def member_check(handler, entry, body, fault):
    if refuse_stale_drive_id(handler, fault):
        return
    state = handler.server.state
    name = entry["args"].get("u", "")
    with state.lock:
        account = accounts(state).get(name)
        if account is not None and account.get("fails", 0) >= fails_before_picture(state):
            cookies = ["result=1; path=/"]
        else:
            # No picture needed: a code the client may sign in with at once.
            key, code = new_picture(state, "login")
            cookies = ["result=0_%s; path=/" % code, "VERIFY_KEY=%s; path=/" % key]
    handler.send(200, b"", {"Set-Cookie": cookies}, fault)


def login_result(state, form, cookie_key):
    """(blogresult, account) of a sign-in form."""
    account = accounts(state).get(form.get("u", ""))
    if account is None:
        return 4, None
    if account.get("locked"):
        return 12, account
    if account.get("result") is not None:
        return int(account["result"]), account
    typed = form.get("verifycode", "")
    if cookie_key:
        expected = take_code(state, cookie_key)
        if expected is None or typed != expected.upper():
            return 1, account
    elif account.get("fails", 0) >= fails_before_picture(state):
        return 1, account
    if form.get("p") != md5hex(account["psw"] + typed):
        account["fails"] = account.get("fails", 0) + 1
        state.save()
        return 2, account
    account["fails"] = 0
    return 0, account


@REGISTRY.route("POST", "/member/sec2login")
def member_sign_in(handler, entry, body, fault):
    if refuse_stale_drive_id(handler, fault):
        return
    state = handler.server.state
    form = read_form(body)
    # The code is the one value the client percent-encodes whole.
    form["verifycode"] = unquote(form.get("verifycode", ""))
    with state.lock:
        result, account = login_result(state, form, handler.cookies().get("VERIFY_KEY"))
        pairs = [("blogresult", result)]
        if result == 0:
            session = secrets.token_hex(16)
            state.data["members"][session] = account["userid"]
            state.save()
            pairs += [("userid", account["userid"]), ("sex", account.get("sex", "1")),
                      ("usernick", quote(account.get("nick", ""), safe="")),
                      ("jumpkey", secrets.token_hex(8)), ("sessionid", session),
                      # The name as it was given, in its UTF-8 bytes.
                      ("usrname", account.get("usrname", form.get("u", ""))
                       .encode("utf-8").decode("latin-1")),
                      ("usernewno", account.get("usernewno", ""))]
    handler.send(200, b"", {"Set-Cookie": set_cookies(pairs)}, fault)


@REGISTRY.route("GET", "/member/unregister")
def member_sign_out(handler, entry, body, fault):
    if refuse_stale_drive_id(handler, fault):
        return
    state = handler.server.state
    with state.lock:
        state.data["members"].pop(handler.cookies().get("sessionid", ""), None)
        state.save()
    handler.send(200, b"", {"Set-Cookie": "sessionid=; path=/"}, fault)


# --- registration ----------------------------------------------------------

def send_json(handler, reply, fault):
    handler.send(200, json.dumps(reply).encode(), {"Content-Type": "application/json"}, fault)


@REGISTRY.route("GET", "/register")
def register_query(handler, entry, body, fault):
    state = handler.server.state
    args = entry["args"]
    method = args.get("m")
    with state.lock:
        if method == "checkBind":
            if args.get("type") not in ("1", "2"):
                result = 1002
            else:
                result = 1001 if args.get("account", "") in accounts(state) else 0
        elif method == "checkPassword":
            weak = state.data.setdefault("weak", [])
            result = 2001 if args.get("psw", "") in weak else 0
        elif method == "sendSms":
            to = args.get("to", "")
            if not to.isdigit() or args.get("f") != "1001":
                result = 3001
            else:
                state.data.setdefault("sms", {})[to] = "%04d" % secrets.randbelow(10000)
                state.save()
                result = 0
        else:
            result = 9999
    send_json(handler, {"result": result}, fault)


EMAIL = re.compile(r".+@.+\.[A-Za-z]{2}[A-Za-z]*")


def account_form_ok(kind, name):
    if kind == "1":
        return EMAIL.fullmatch(name) is not None
    if kind == "2":
        return len(name) == 11 and name.isdigit()
    return (4 <= len(name) <= 60 and name.isascii() and name.isalnum()
            and any(c.isalpha() for c in name))


def nickname_ok(nick):
    return 0 < len(nick) <= 16 and not any(ord(c) < 32 or ord(c) == 127 for c in nick)


def registration_result(state, form, cookie_key):
    """(result, new account number) of a registration form."""
    if form.get("m") != "new" or form.get("f") != "1001":
        return 1, None
    kind = form.get("type", "")
    name = form.get("account", "")
    psw = form.get("psw", "")
    if kind not in ("1", "2", "3") or not name:
        return 1, None
    if len(psw) != 32 or any(c not in "0123456789abcdef" for c in psw):
        return 1, None
    if not form.get("psw2", "").isdigit():
        return 1, None
    if kind == "1" and form.get("verifytype") != "MEA":
        return 1, None
    if not account_form_ok(kind, name):
        return 4001, None
    if name in accounts(state):
        return 4002, None
    if psw in state.data.setdefault("weak", []):
        return 4003, None
    if not nickname_ok(form.get("nickname", "")):
        return 4005, None
    code = form.get("verifycode", "")
    if kind == "2":
        if state.data.setdefault("sms", {}).get(name) != code:
            return 4006, None
        del state.data["sms"][name]
    else:
        expected = take_code(state, cookie_key)
        if expected is None or code.upper() != expected:
            return 4006, None
    number = str(880000 + len(accounts(state)))
    accounts(state)[name] = {"psw": psw, "userid": number, "nick": form.get("nickname", ""),
                             "usernewno": number}
    state.save()
    return 0, number


@REGISTRY.route("POST", "/register")
def register_account(handler, entry, body, fault):
    state = handler.server.state
    form = read_form(body)
    with state.lock:
        result, number = registration_result(state, form, handler.cookies().get("VERIFY_KEY"))
    reply = {"result": result}
    if number is not None:
        reply["usernewno"] = number
    send_json(handler, reply, fault)


# --- user information ------------------------------------------------------

@REGISTRY.route("GET", "/userinfo/aboutUser/getBasicInfo")
def basic_info(handler, entry, body, fault):
    state = handler.server.state
    userid = entry["args"].get("userId", "")
    with state.lock:
        account = next((a for a in accounts(state).values() if a["userid"] == userid), None)
        quota = state.data["quota"].get(userid, {})
    account = account or {"nick": "stand-in"}  # a member known only by a session
    send_json(handler, {"rtn": 0, "data": {
        "nickname": account.get("nick", ""), "username": account.get("usrname", userid),
        "isVip": 0, "vipLevel": 0, "followingCount": 0, "followerCount": 0,
        "likeCount": 0, "themeCount": 0,
        "storageInfo": {"maxStorage": quota.get("total_space", 5 << 30),
                        "usedStorage": quota.get("used_space", 1 << 20),
                        "cookie": "drive-" + userid}}}, fault)


# --- test control ----------------------------------------------------------

@REGISTRY.control("/_account/add")
def control_add(state, request):
    accounts(state)[request["name"]] = {
        "psw": md5hex(md5hex(request["password"])), "userid": request["userid"],
        "nick": request.get("nick", ""), "locked": bool(request.get("locked")),
        "usernewno": request.get("usernewno", request["userid"]), "fails": 0,
        "result": request.get("result")}


@REGISTRY.control("/_account/quota")
def control_quota(state, request):
    quota = state.data["quota"].setdefault(request["userid"], {})
    for name in ("total_space", "used_space", "total_bandwidth", "used_bandwidth"):
        if name in request:
            quota[name] = int(request[name])


@REGISTRY.control("/_account/weak")
def control_weak(state, request):
    state.data.setdefault("weak", []).append(md5hex(md5hex(request["password"])))


@REGISTRY.control("/_account/fails_before_picture")
def control_fails_before_picture(state, request):
    state.data["fails_before_picture"] = max(1, int(request["fails"]))


@REGISTRY.route("POST", "/_account/bare_key")
def control_bare_key(handler, entry, body, fault):
    state = handler.server.state
    with state.lock:
        state.data["bare_key"] = True
    send_json(handler, {}, None)


@REGISTRY.control("/_account/picture", save=False)
def control_picture(state, request):
    state.data["picture_body"] = request["body_b64"]


@REGISTRY.route("GET", "/_account/codes")
def control_codes(handler, entry, body, fault):
    state = handler.server.state
    with state.lock:
        codes = {k: v["code"] for k, v in pictures(state).items()}
        sms = dict(state.data.get("sms", {}))
    # "latest": the code of the last picture handed out.
    latest = list(codes.values())[-1] if codes else ""
    send_json(handler, {"pictures": codes, "latest": latest, "sms": sms}, None)
