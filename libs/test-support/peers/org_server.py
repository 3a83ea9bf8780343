"""A stand-in for the organisation server on 127.0.0.1, for the account and sync tests.

Run as `python3 org_server.py PORT`. Every request to /api/ is recorded (GET /_control/log gives
the records); requests must carry the client's Accept, version and protocol headers (else 400),
and every route but the token endpoint and the browser's authorize page wants a live bearer token
(else 401). Answers carry "quenlade-protocol" as configured.

Control routes (not recorded):
  POST /_control/script  {"method", "path", "status", "body", "headers", "times"}: the next
                         matching requests (after the header checks) get this answer instead.
  POST /_control/config  {"protocol", "oldest", "expires_in", "sso"}: null leaves a header out;
                         "organisations" and "workspaces" (by organisation id) replace the lists.
  POST /_control/refresh {"account"?, "device"?}: a refresh token the token endpoint accepts.
  POST /_control/revoke  {"refresh_token"}: the token endpoint refuses it with invalid_grant.
  POST /_control/forget_access  every access token given out so far is refused from now on.
  POST /_control/hold    {"tokens": true}: refresh grants are recorded and then held unanswered
                         until {"tokens": false}.
  POST /_control/reset_log      forgets the recorded requests.
  GET  /_control/log     every recorded request, oldest first.

Sync, per remote workspace (the organisation in the route is not checked):
  GET  .../sync/{ws}/changes?since=&limit=&wait=  the change log after `since`; with nothing new
                         and `wait` > 0 the answer is held until a change arrives or `wait` passes.
  POST .../sync/{ws}/push  {"id", "writes"}: a write whose base is the document's revision is
                         applied (a new revision and a change in the log); any other is a conflict.
                         A push id seen before is answered as it was the first time.
  GET  .../sync/{ws}/notify  a WebSocket; every change sends {"sequence": n}.
  POST /_control/sync/change {"workspace", "key", "document"}: a change made elsewhere.
  POST /_control/sync/notify {"workspace", "text"}: sends one text frame to every notify socket.
  GET  /_control/sync/state?workspace=  {"documents", "log", "pushes"} of the workspace.

Sharing, status and support:
  GET  .../organisations/{org}/{collections|environments}/{id}/access  the object's access list:
                         Ada with direct edit access, Bob and the group Testers as candidates.
  PUT  the same          {"access", "sharee"}: gives the sharee that access (null takes it away).
  GET  /api/v1/status    the configured "status" answer (operational, no page, no incidents).
  POST /api/v1/support   kept in "support" (GET /_control/support); answered 202. It takes no
                         bearer token: a signed-out device sends it too.

Shared secrets, per organisation (one organisation's worth; the id in the route is not checked):
  POST .../shared-secrets/holders  {"publicKey", "recovery"}: registers a key holder (201), or
                         answers the holder of that key again (200). A new device holder waits
                         for approval in every workspace that has a key; an account has at most
                         one recovery holder (another one is 409).
  GET  .../shared-secrets/keys  {"holder", "recovery", "items"}: this device's holder, the
                         account's recovery holder and the keys wrapped for them.
  POST .../shared-secrets/{ws}/keys  {"version", "wraps", "values"}: the next version only (else
                         409); its values replace the workspace's.
  GET  .../shared-secrets/{ws}/values  {"version", "retiring", "items"}.
  PUT  .../shared-secrets/{ws}/values  {"values"}: a null ciphertext withdraws (204).
  GET  .../shared-secrets/approvals, POST (the wraps for a waiting holder) {"approved"}.
  GET  .../shared-secrets/rotations  the retiring keys, with every holder of their version.
  POST /_control/shared/retire {"workspace"}: the workspace's current key becomes retiring.
  POST /_control/shared/config {"check_environments"}: a put for an environment the sync log of
                         the workspace does not hold is 404.
  GET  /_control/shared/state  everything the server holds of shared secrets.
"""

import asyncio
import base64
import hashlib
import json
import secrets
import sys
import uuid

from aiohttp import web

ACCOUNT = "6f1c2a3e-0000-4000-8000-000000000001"
ORGANISATION = "6f1c2a3e-0000-4000-8000-0000000000a1"

state = {
    "scripts": [],
    "log": [],
    "protocol": "2",
    "oldest": None,
    "expires_in": 3600,
    "access": {},   # access token -> {"account", "device"}
    "refresh": {},  # refresh token -> {"account", "device"}
    "accounts": {ACCOUNT: {"id": ACCOUNT, "email": "ada@example.com", "displayName": "Ada"}},
    "codes": {},    # authorisation code -> {"challenge", "redirect_uri"}
    "sso": False,
    "hold": None,   # an asyncio.Event refresh grants wait for, while set
    "devices": {},  # id -> {"id", "name", "platform", "createdAt", "lastSeenAt"}
    "organisations": [
        {"id": ORGANISATION, "name": "Acme", "permissions": ["collection:write"]},
    ],
    "workspaces": {},  # organisation id -> [{"id", "name", "permissions"?}]
    "sync": {},        # remote workspace id -> Log
    "access_lists": {},  # "kind/id" -> access list
    "status": {"status": "operational", "page": None, "incidents": []},
    "support": [],     # {"body", "authorization"} of each support request
    "shared": {
        "holders": {},    # holder id -> {"holder", "publicKey", "recovery", "account", "device"}
        "keys": {},       # workspace -> {"version", "retiring"}
        "wraps": [],      # {"workspace", "version", "holder", "wrapped"}
        "values": {},     # workspace -> {"environment/name": {"environment", "name", "ciphertext"}}
        "approvals": [],  # {"workspace", "version", "holder"}
        "check_environments": False,
    },
}

BOB = "6f1c2a3e-0000-4000-8000-000000000002"
TESTERS = "6f1c2a3e-0000-4000-8000-0000000000b1"


class Log:
    """One workspace's documents, change log, answered pushes and notify sockets."""

    def __init__(self):
        self.documents = {}  # "kind/id" -> {"revision", "document"}
        self.changes = []    # {"key", "sequence", "revision", "document"}
        self.pushes = {}     # push id -> {"writes", "results"}
        self.sockets = set()
        self.grown = asyncio.Event()

    def record(self, key, document):
        name = f"{key['kind']}/{key['id']}"
        revision = self.documents.get(name, {"revision": 0})["revision"] + 1
        self.documents[name] = {"revision": revision, "document": document}
        change = {"key": key, "sequence": len(self.changes) + 1, "revision": revision,
                  "document": document}
        self.changes.append(change)
        self.grown.set()
        self.grown = asyncio.Event()
        for socket in list(self.sockets):
            asyncio.ensure_future(socket.send_str(json.dumps({"sequence": change["sequence"]})))
        return revision


def sync_log(request):
    return state["sync"].setdefault(request.match_info["ws"], Log())

CLIENT_HEADERS = {"accept": "application/json", "quenlade-version": "0.1.0",
                  "quenlade-protocol": "2"}
OPEN_ROUTES = {"/api/v1/oauth/desktop/token", "/api/v1/oauth/desktop/authorize",
               "/api/v1/support"}
# The notify socket's upgrade asks for no JSON answer, so it carries no Accept.
SOCKET_HEADERS = {"quenlade-version": "0.1.0", "quenlade-protocol": "2"}


def answer(status, body=None, headers=None, text=None):
    out = {}
    if state["protocol"] is not None:
        out["quenlade-protocol"] = state["protocol"]
    if state["oldest"] is not None:
        out["quenlade-oldest-protocol"] = state["oldest"]
    if headers is not None:
        out = dict(headers)
    if text is not None:
        return web.Response(status=status, text=text, headers=out)
    if body is None:
        return web.Response(status=status, headers=out)
    return web.Response(status=status, text=json.dumps(body), headers=out,
                        content_type="application/json")


def enrol(device, name="Quenlade on Linux", platform="linux"):
    state["devices"].setdefault(device, {
        "id": device, "name": name, "platform": platform,
        "createdAt": "2026-01-02T03:04:05Z", "lastSeenAt": "2026-01-02T03:04:05Z"})


def issue(holder):
    access = secrets.token_urlsafe(24)
    refresh = secrets.token_urlsafe(24)
    state["access"][access] = holder
    state["refresh"][refresh] = holder
    return {"access_token": access, "refresh_token": refresh, "device_id": holder["device"],
            "expires_in": state["expires_in"], "token_type": "Bearer"}


@web.middleware
async def gate(request, handler):
    if request.path.startswith("/_control/"):
        return await handler(request)
    body = await request.text()
    state["log"].append({
        "method": request.method, "path": request.path, "query": request.query_string,
        "headers": {k.lower(): v for k, v in request.headers.items()}, "body": body,
    })
    if request.path != "/api/v1/oauth/desktop/authorize":
        wanted = SOCKET_HEADERS if request.path.endswith("/notify") else CLIENT_HEADERS
        for name, value in wanted.items():
            if request.headers.get(name) != value:
                return answer(400, {"detail": f"missing or wrong {name}"})
    holder = None
    if request.path not in OPEN_ROUTES:
        auth = request.headers.get("Authorization", "")
        holder = state["access"].get(auth[len("Bearer "):]) if auth.startswith("Bearer ") else None
        if holder is None:
            return answer(401, {"detail": "not signed in"})
    request["holder"] = holder
    for script in state["scripts"]:
        if script["method"] == request.method and script["path"] == request.path:
            script["times"] -= 1
            if script["times"] <= 0:
                state["scripts"].remove(script)
            body = script.get("body")
            if isinstance(body, str):
                return answer(script["status"], text=body, headers=script.get("headers"))
            return answer(script["status"], body, script.get("headers"))
    return await handler(request)


async def authorize(request):
    """The browser's page: signs Ada in at once and sends the browser back with a code."""
    query = request.query
    if query.get("client_id") != "quenlade-desktop" or query.get("code_challenge_method") != "S256":
        return web.Response(status=400, text="bad authorisation request")
    code = secrets.token_urlsafe(16)
    state["codes"][code] = {"challenge": query["code_challenge"], "redirect_uri": query["redirect_uri"]}
    back = f"{query['redirect_uri']}?code={code}&state={query['state']}"
    raise web.HTTPFound(back)


async def token(request):
    form = await request.post()
    if form.get("client_id") != "quenlade-desktop":
        return answer(400, {"error": "invalid_client"})
    if form.get("grant_type") == "authorization_code":
        given = state["codes"].pop(form.get("code", ""), None)
        if given is None or given["redirect_uri"] != form.get("redirect_uri"):
            return answer(400, {"error": "invalid_grant"})
        digest = hashlib.sha256(form.get("code_verifier", "").encode()).digest()
        if base64.urlsafe_b64encode(digest).rstrip(b"=").decode() != given["challenge"]:
            return answer(400, {"error": "invalid_grant"})
        holder = {"account": ACCOUNT, "device": str(uuid.uuid4())}
        enrol(holder["device"], form.get("device_name", ""), form.get("platform", ""))
        return answer(200, dict(issue(holder), single_sign_on=state["sso"]))
    if form.get("grant_type") == "refresh_token":
        if state["hold"] is not None:
            await state["hold"].wait()
        holder = state["refresh"].pop(form.get("refresh_token", ""), None)
        if holder is None:
            return answer(400, {"error": "invalid_grant"})
        return answer(200, issue(holder))
    return answer(400, {"error": "unsupported_grant_type"})


async def account(request):
    holder = request["holder"]
    return answer(200, state["accounts"][holder["account"]])


def device_view(device, holder):
    return dict(device, current=device["id"] == holder["device"])


async def devices(request):
    holder = request["holder"]
    return answer(200, {"items": [device_view(d, holder) for d in state["devices"].values()]})


async def device_rename(request):
    device = state["devices"].get(request.match_info["id"])
    if device is None:
        return answer(404, {"detail": "no such device"})
    device["name"] = (await request.json())["name"]
    return answer(200, device_view(device, request["holder"]))


async def device_delete(request):
    device = request.match_info["id"]
    if state["devices"].pop(device, None) is None:
        return answer(404, {"detail": "no such device"})
    for table in ("access", "refresh"):
        for token in [t for t, h in state[table].items() if h["device"] == device]:
            del state[table][token]
    return answer(204)


async def organisations(request):
    return answer(200, {"items": state["organisations"]})


async def organisation_create(request):
    name = (await request.json())["name"]
    made = {"id": str(uuid.uuid4()), "name": name, "permissions": ["collection:write"]}
    state["organisations"].append(made)
    # A new organisation starts with one workspace, as the switcher expects to land in one.
    state["workspaces"][made["id"]] = [
        {"id": str(uuid.uuid4()), "name": "General", "permissions": ["collection:write"]}]
    return answer(201, {"id": made["id"], "name": name})


def known_organisation(request):
    wanted = request.match_info["id"]
    return any(o["id"] == wanted for o in state["organisations"]), wanted


async def workspaces(request):
    known, organisation = known_organisation(request)
    if not known:
        return answer(404, {"detail": "no such organisation"})
    return answer(200, {"items": state["workspaces"].get(organisation, [])})


async def workspace_create(request):
    known, organisation = known_organisation(request)
    if not known:
        return answer(404, {"detail": "no such organisation"})
    name = (await request.json())["name"]
    made = {"id": str(uuid.uuid4()), "name": name, "permissions": ["collection:write"]}
    state["workspaces"].setdefault(organisation, []).append(made)
    return answer(201, {"id": made["id"], "name": name})


def document_name(kind, id):
    for log in state["sync"].values():
        held = log.documents.get(f"{kind}/{id}")
        if held and isinstance(held["document"], dict):
            return held["document"].get("name", "Untitled")
    return "Untitled"


def access_list(request):
    plural, id = request.match_info["kind"], request.match_info["id"]
    kind = {"collections": "collection", "environments": "environment"}.get(plural)
    if kind is None:
        return None
    key = f"{kind}/{id}"
    if key not in state["access_lists"]:
        state["access_lists"][key] = {
            "kind": kind, "id": id, "name": document_name(kind, id), "canShare": True,
            "shares": [],
            "people": [{"id": ACCOUNT, "name": "Ada", "email": "ada@example.com", "access": "edit",
                        "through": [{"kind": "role", "name": "Owner", "access": "edit"}]}],
            "candidates": {
                "people": [{"id": BOB, "name": "Bob", "email": "bob@example.com"}],
                "groups": [{"id": TESTERS, "name": "Testers"}],
                "workspace": {"id": request.match_info["org"], "name": "Payments"}},
        }
    return state["access_lists"][key]


async def access_get(request):
    held = access_list(request)
    if held is None:
        return answer(404, {"detail": "no such kind"})
    return answer(200, held)


async def access_put(request):
    held = access_list(request)
    if held is None:
        return answer(404, {"detail": "no such kind"})
    given = await request.json()
    sharee, access = given["sharee"], given["access"]
    names = {c["id"]: c["name"] for c in held["candidates"]["people"] + held["candidates"]["groups"]}
    names[held["candidates"]["workspace"]["id"]] = held["candidates"]["workspace"]["name"]
    held["shares"] = [s for s in held["shares"] if s["sharee"] != sharee]
    held["people"] = [p for p in held["people"]
                      if not (sharee["kind"] == "account" and p["id"] == sharee["id"])]
    if access is not None:
        name = names.get(sharee["id"], "Someone")
        held["shares"].append({"sharee": sharee, "name": name, "access": access})
        if sharee["kind"] == "account":
            held["people"].append({"id": sharee["id"], "name": name, "email": "bob@example.com",
                                   "access": access,
                                   "through": [{"kind": "direct", "access": access}]})
    return answer(200, held)


async def service_status(request):
    return answer(200, state["status"])


async def support(request):
    state["support"].append({"body": await request.json(),
                             "authorization": request.headers.get("Authorization")})
    return answer(202)


async def control_support(request):
    return web.json_response(state["support"])


def protocol_headers():
    out = {}
    if state["protocol"] is not None:
        out["quenlade-protocol"] = state["protocol"]
    if state["oldest"] is not None:
        out["quenlade-oldest-protocol"] = state["oldest"]
    return out


async def sync_changes(request):
    log = sync_log(request)
    since = int(request.query.get("since", "0"))
    limit = int(request.query.get("limit", "500"))
    wait = int(request.query.get("wait", "0"))
    if wait > 0 and len(log.changes) <= since:
        try:
            await asyncio.wait_for(log.grown.wait(), wait)
        except asyncio.TimeoutError:
            pass
    page = log.changes[since:since + limit]
    next_sequence = page[-1]["sequence"] if page else since
    return answer(200, {"changes": page, "next": next_sequence,
                        "more": len(log.changes) > since + len(page)})


async def sync_push(request):
    log = sync_log(request)
    push = await request.json()
    if push["id"] in log.pushes:
        return answer(200, {"results": log.pushes[push["id"]]["results"]})
    results = []
    for write in push["writes"]:
        key = write["key"]
        name = f"{key['kind']}/{key['id']}"
        held = log.documents.get(name, {"revision": 0})["revision"]
        if write["base"] != held:
            results.append({"key": key, "revision": held, "outcome": "conflict",
                            "conflicts": [{"field": "document"}]})
            continue
        revision = log.record(key, write["document"])
        results.append({"key": key, "revision": revision, "outcome": "applied"})
    log.pushes[push["id"]] = {"writes": push["writes"], "results": results}
    return answer(200, {"results": results})


async def sync_notify(request):
    log = sync_log(request)
    socket = web.WebSocketResponse()
    socket.headers.update(protocol_headers())
    await socket.prepare(request)
    log.sockets.add(socket)
    try:
        async for _ in socket:
            pass
    finally:
        log.sockets.discard(socket)
    return socket


async def control_sync_change(request):
    given = await request.json()
    log = state["sync"].setdefault(given["workspace"], Log())
    revision = log.record(given["key"], given.get("document"))
    return web.json_response({"revision": revision, "sequence": len(log.changes)})


async def control_sync_notify(request):
    given = await request.json()
    log = state["sync"].setdefault(given["workspace"], Log())
    for socket in list(log.sockets):
        await socket.send_str(given["text"])
    return web.json_response({"sockets": len(log.sockets)})


async def control_sync_state(request):
    log = state["sync"].setdefault(request.query["workspace"], Log())
    return web.json_response({"documents": log.documents, "log": log.changes,
                              "pushes": log.pushes, "sockets": len(log.sockets)})


def shared():
    return state["shared"]


def holder_view(holder):
    return {"holder": holder["holder"], "publicKey": holder["publicKey"],
            "recovery": holder["recovery"]}


def device_holder(request):
    device = request["holder"]["device"]
    for holder in shared()["holders"].values():
        if not holder["recovery"] and holder["device"] == device:
            return holder
    return None


def recovery_holder(request):
    account = request["holder"]["account"]
    for holder in shared()["holders"].values():
        if holder["recovery"] and holder["account"] == account:
            return holder
    return None


def wrapped_view(wrap):
    key = shared()["keys"].get(wrap["workspace"], {})
    current = key.get("version")
    retiring = wrap["version"] < (current or 0) or (wrap["version"] == current and key.get("retiring"))
    return dict(wrap, retiring=bool(retiring))


async def shared_holders(request):
    given = await request.json()
    if not isinstance(given.get("publicKey"), str) or len(base64.b64decode(given["publicKey"])) != 32:
        return answer(422, {"detail": "a public key is 32 bytes in base64"})
    for holder in shared()["holders"].values():
        if holder["publicKey"] == given["publicKey"]:
            return answer(200, {"holder": holder["holder"]})
    recovery = bool(given.get("recovery"))
    if recovery and recovery_holder(request) is not None:
        return answer(409, {"detail": "this account has a recovery key already"})
    made = {"holder": str(uuid.uuid4()), "publicKey": given["publicKey"], "recovery": recovery,
            "account": request["holder"]["account"], "device": request["holder"]["device"]}
    shared()["holders"][made["holder"]] = made
    if not recovery:
        for workspace, key in shared()["keys"].items():
            if key["version"] is not None:
                shared()["approvals"].append(
                    {"workspace": workspace, "version": key["version"], "holder": made["holder"]})
    return answer(201, {"holder": made["holder"]})


async def shared_keys(request):
    mine = device_holder(request)
    recovery = recovery_holder(request)
    wanted = {h["holder"] for h in (mine, recovery) if h is not None}
    items = [wrapped_view(w) for w in shared()["wraps"] if w["holder"] in wanted]
    return answer(200, {"holder": mine["holder"] if mine else None,
                        "recovery": recovery["holder"] if recovery else None, "items": items})


async def shared_publish(request):
    workspace = request.match_info["ws"]
    given = await request.json()
    key = shared()["keys"].setdefault(workspace, {"version": None, "retiring": False})
    if given["version"] != (key["version"] or 0) + 1:
        return answer(409, {"detail": "that key version exists already"})
    key["version"] = given["version"]
    key["retiring"] = False
    for wrap in given["wraps"]:
        shared()["wraps"].append({"workspace": workspace, "version": given["version"],
                                  "holder": wrap["holder"], "wrapped": wrap["wrapped"]})
    held = shared()["values"].setdefault(workspace, {})
    if given["version"] > 1:
        held.clear()
    for value in given["values"]:
        held[f"{value['environment']}/{value['name']}"] = value
    for approval in shared()["approvals"]:
        if approval["workspace"] == workspace:
            approval["version"] = given["version"]
    return answer(201)


async def shared_values(request):
    workspace = request.match_info["ws"]
    key = shared()["keys"].get(workspace, {"version": None, "retiring": False})
    return answer(200, {"version": key["version"], "retiring": key["retiring"],
                        "items": list(shared()["values"].get(workspace, {}).values())})


async def shared_put_values(request):
    workspace = request.match_info["ws"]
    given = await request.json()
    held = shared()["values"].setdefault(workspace, {})
    if shared()["check_environments"]:
        log = state["sync"].get(workspace)
        for value in given["values"]:
            if log is None or f"environment/{value['environment']}" not in log.documents:
                return answer(404, {"detail": "no such environment"})
    for value in given["values"]:
        name = f"{value['environment']}/{value['name']}"
        if value["ciphertext"] is None:
            held.pop(name, None)
        else:
            held[name] = value
    return answer(204)


async def shared_approvals(request):
    items = []
    for approval in shared()["approvals"]:
        holder = shared()["holders"][approval["holder"]]
        items.append(dict(holder_view(holder), workspace=approval["workspace"],
                          version=approval["version"]))
    return answer(200, {"items": items})


async def shared_approve(request):
    given = await request.json()
    if given["holder"] not in shared()["holders"]:
        return answer(404, {"detail": "no such holder"})
    for wrap in given["wraps"]:
        shared()["wraps"].append({"workspace": wrap["workspace"], "version": wrap["version"],
                                  "holder": given["holder"], "wrapped": wrap["wrapped"]})
    done = {w["workspace"] for w in given["wraps"]}
    shared()["approvals"] = [a for a in shared()["approvals"]
                             if not (a["holder"] == given["holder"] and a["workspace"] in done)]
    return answer(200, {"approved": len(given["wraps"])})


async def shared_rotations(request):
    items = []
    for workspace, key in shared()["keys"].items():
        if not key["retiring"]:
            continue
        holding = {w["holder"] for w in shared()["wraps"]
                   if w["workspace"] == workspace and w["version"] == key["version"]}
        holders = [holder_view(shared()["holders"][h]) for h in sorted(holding)]
        items.append({"workspace": workspace, "version": key["version"], "holders": holders})
    return answer(200, {"items": items})


async def control_shared_retire(request):
    given = await request.json()
    shared()["keys"][given["workspace"]]["retiring"] = True
    return web.json_response({})


async def control_shared_config(request):
    for name, value in (await request.json()).items():
        shared()[name] = value
    return web.json_response({})


async def control_shared_state(request):
    return web.json_response(shared())


async def control_script(request):
    script = await request.json()
    script.setdefault("times", 1)
    state["scripts"].append(script)
    return web.json_response({})


async def control_config(request):
    for name, value in (await request.json()).items():
        state[name] = value
    return web.json_response({})


async def control_refresh(request):
    given = await request.json()
    holder = {"account": given.get("account", ACCOUNT), "device": given.get("device", str(uuid.uuid4()))}
    refresh = secrets.token_urlsafe(24)
    state["refresh"][refresh] = holder
    enrol(holder["device"])
    return web.json_response({"refresh_token": refresh, "device": holder["device"]})


async def control_revoke(request):
    state["refresh"].pop((await request.json())["refresh_token"], None)
    return web.json_response({})


async def control_forget_access(request):
    state["access"].clear()
    return web.json_response({})


async def control_hold(request):
    if (await request.json()).get("tokens"):
        state["hold"] = state["hold"] or asyncio.Event()
    elif state["hold"] is not None:
        state["hold"].set()
        state["hold"] = None
    return web.json_response({})


async def control_reset_log(request):
    state["log"].clear()
    return web.json_response({})


async def control_log(request):
    return web.json_response(state["log"])


def main():
    # Pushes carry whole documents, some of several megabytes.
    app = web.Application(middlewares=[gate], client_max_size=64 * 1024 * 1024)
    app.router.add_get("/api/v1/oauth/desktop/authorize", authorize)
    app.router.add_post("/api/v1/oauth/desktop/token", token)
    app.router.add_get("/api/v1/account", account)
    app.router.add_get("/api/v1/account/devices", devices)
    app.router.add_patch("/api/v1/account/devices/{id}", device_rename)
    app.router.add_delete("/api/v1/account/devices/{id}", device_delete)
    app.router.add_get("/api/v1/organisations", organisations)
    app.router.add_post("/api/v1/organisations", organisation_create)
    app.router.add_get("/api/v1/organisations/{id}/workspaces", workspaces)
    app.router.add_post("/api/v1/organisations/{id}/workspaces", workspace_create)
    sync = "/api/v1/organisations/{org}/sync/{ws}"
    app.router.add_get(sync + "/changes", sync_changes)
    app.router.add_post(sync + "/push", sync_push)
    app.router.add_get(sync + "/notify", sync_notify)
    access = "/api/v1/organisations/{org}/{kind}/{id}/access"
    app.router.add_get(access, access_get)
    app.router.add_put(access, access_put)
    app.router.add_get("/api/v1/status", service_status)
    app.router.add_post("/api/v1/support", support)
    app.router.add_get("/_control/support", control_support)
    secrets_route = "/api/v1/organisations/{org}/shared-secrets"
    app.router.add_post(secrets_route + "/holders", shared_holders)
    app.router.add_get(secrets_route + "/keys", shared_keys)
    app.router.add_get(secrets_route + "/approvals", shared_approvals)
    app.router.add_post(secrets_route + "/approvals", shared_approve)
    app.router.add_get(secrets_route + "/rotations", shared_rotations)
    app.router.add_post(secrets_route + "/{ws}/keys", shared_publish)
    app.router.add_get(secrets_route + "/{ws}/values", shared_values)
    app.router.add_put(secrets_route + "/{ws}/values", shared_put_values)
    app.router.add_post("/_control/shared/retire", control_shared_retire)
    app.router.add_post("/_control/shared/config", control_shared_config)
    app.router.add_get("/_control/shared/state", control_shared_state)
    app.router.add_post("/_control/sync/change", control_sync_change)
    app.router.add_post("/_control/sync/notify", control_sync_notify)
    app.router.add_get("/_control/sync/state", control_sync_state)
    app.router.add_post("/_control/script", control_script)
    app.router.add_post("/_control/config", control_config)
    app.router.add_post("/_control/refresh", control_refresh)
    app.router.add_post("/_control/revoke", control_revoke)
    app.router.add_post("/_control/forget_access", control_forget_access)
    app.router.add_post("/_control/hold", control_hold)
    app.router.add_post("/_control/reset_log", control_reset_log)
    app.router.add_get("/_control/log", control_log)
    if __import__("importlib.util").util.find_spec("agent_page"):  # agent_page.py beside it
        __import__("agent_page").add_routes(app)
    web.run_app(app, host="127.0.0.1", port=int(sys.argv[1]), print=None, access_log=None)


if __name__ == "__main__":
    main()
