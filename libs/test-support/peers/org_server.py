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
  POST /_control/reset_log      forgets the recorded requests.
  GET  /_control/log     every recorded request, oldest first.
"""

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
    "devices": {},  # id -> {"id", "name", "platform", "createdAt", "lastSeenAt"}
    "organisations": [
        {"id": ORGANISATION, "name": "Acme", "permissions": ["collection:write"]},
    ],
    "workspaces": {},  # organisation id -> [{"id", "name", "permissions"?}]
}

CLIENT_HEADERS = {"accept": "application/json", "quenlade-version": "0.1.0",
                  "quenlade-protocol": "2"}
OPEN_ROUTES = {"/api/v1/oauth/desktop/token", "/api/v1/oauth/desktop/authorize"}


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
    if request.path not in OPEN_ROUTES or request.path.endswith("/token"):
        for name, value in CLIENT_HEADERS.items():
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


async def control_reset_log(request):
    state["log"].clear()
    return web.json_response({})


async def control_log(request):
    return web.json_response(state["log"])


def main():
    app = web.Application(middlewares=[gate])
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
    app.router.add_post("/_control/script", control_script)
    app.router.add_post("/_control/config", control_config)
    app.router.add_post("/_control/refresh", control_refresh)
    app.router.add_post("/_control/revoke", control_revoke)
    app.router.add_post("/_control/forget_access", control_forget_access)
    app.router.add_post("/_control/reset_log", control_reset_log)
    app.router.add_get("/_control/log", control_log)
    web.run_app(app, host="127.0.0.1", port=int(sys.argv[1]), print=None, access_log=None)


if __name__ == "__main__":
    main()
