"""Loopback stand-ins of the four secret managers' HTTP APIs, for the tests.

    /usr/bin/python3 standin.py PORT CONFIG.json

CONFIG holds what each service knows (see the tests that write it) and "log", a file to which
every request is appended as one JSON line {method, path, in_flight, headers, body}, in_flight
counting the requests being answered at that moment, this one included.

Faults, by the secret's name or path: a name holding "slow" is answered after "delay" seconds
(default 30), "html502" with an HTML page and status 502, "huge" with 2 MiB of JSON, "redirect"
with 302 to the same place. Every answer closes its connection.
"""

import base64
import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
CONFIG = json.load(open(sys.argv[2]))
LOCK = threading.Lock()
STATS = {"in_flight": 0}


def log(entry):
    with LOCK:
        with open(CONFIG["log"], "a") as f:
            f.write(json.dumps(entry) + "\n")


class Fault(Exception):
    pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    # --- plumbing -----------------------------------------------------------------------

    def answer(self, status, value, content_type="application/json"):
        body = value if isinstance(value, bytes) else json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def faults(self, name):
        if "slow" in name:
            time.sleep(float(CONFIG.get("delay", 30)))
        if "html502" in name:
            self.answer(502, b"<html><body>Bad gateway</body></html>", "text/html")
            raise Fault()
        if "huge" in name:
            self.answer(200, {"value": "x" * (2 * 1024 * 1024)})
            raise Fault()
        if "redirect" in name:
            self.send_response(302)
            self.send_header("Location", self.path)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            raise Fault()

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        self.body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        with LOCK:
            STATS["in_flight"] += 1
            in_flight = STATS["in_flight"]
        log({"method": method, "path": self.path, "in_flight": in_flight,
             "headers": {k.lower(): v for k, v in self.headers.items()},
             "body": self.body.decode("utf-8", "replace")})
        try:
            self.route(method, url)
        except Fault:
            pass
        finally:
            with LOCK:
                STATS["in_flight"] -= 1

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def route(self, method, url):
        path = url.path
        if method == "POST" and self.headers.get("X-Amz-Target"):
            return self.aws()
        if path.startswith("/v1/projects/") or path == "/google/token":
            return self.google(method, url)
        if path.startswith("/v1/"):
            return self.vault(method, url)
        if "/oauth2/v2.0/token" in path or path.startswith("/secrets/") or "/secrets/" in path:
            return self.azure(method, url)
        self.answer(404, {"errors": []})

    # --- AWS Secrets Manager --------------------------------------------------------------

    def aws(self):
        from botocore.auth import SigV4Auth
        from botocore.awsrequest import AWSRequest
        from botocore.credentials import Credentials

        conf = CONFIG["aws"]
        given = self.headers.get("Authorization", "")
        signed = ""
        for part in given.split(", "):
            if part.startswith("SignedHeaders="):
                signed = part[len("SignedHeaders="):]
        names = [n for n in signed.split(";") if n]
        headers = {}
        for n in names:
            if n == "host":
                continue
            if self.headers.get(n) is not None:
                headers[n] = self.headers.get(n)
        request = AWSRequest(method="POST", url="http://" + self.headers["Host"] + self.path,
                             data=self.body, headers=headers)
        credentials = Credentials(conf["access_key"], conf["secret_key"], conf.get("token"))
        signer = SigV4Auth(credentials, "secretsmanager", conf["region"])
        request.context["timestamp"] = self.headers.get("X-Amz-Date", "")
        signer._modify_request_before_signing(request)
        canonical = signer.canonical_request(request)
        to_sign = signer.string_to_sign(request, canonical)
        signer._inject_signature_to_request(request, signer.signature(to_sign, request))
        expected = request.headers["Authorization"]
        if given != expected:
            log({"signature": "mismatch", "given": given, "expected": expected})
            return self.answer(400, {"__type": "com.amazon.coral.service#InvalidSignatureException",
                                     "message": "The request signature we calculated does not match"})
        log({"signature": "ok"})
        body = json.loads(self.body or b"{}")
        name = body.get("SecretId", "")
        self.faults(name)
        if name in conf.get("errors", {}):
            status, value = conf["errors"][name]
            return self.answer(status, value)
        if name.startswith("quenlade-connection-test-"):
            return self.answer(400, {"__type": conf.get("test_type", "ResourceNotFoundException"),
                                     "message": "no such secret"})
        secret = conf.get("secrets", {}).get(name)
        if secret is None:
            return self.answer(400, {"__type": "ResourceNotFoundException", "message": "missing"})
        self.answer(200, secret)

    # --- Azure Key Vault ------------------------------------------------------------------

    def azure(self, method, url):
        conf = CONFIG["azure"]
        if method == "POST":
            form = dict(urllib.parse.parse_qsl(self.body.decode()))
            tenant = urllib.parse.unquote(url.path.split("/oauth2/")[0].rsplit("/", 1)[-1])
            if (form.get("client_id") == conf["client_id"]
                    and form.get("client_secret") == conf["client_secret"]
                    and tenant == conf["tenant"]
                    and form.get("grant_type") == "client_credentials"
                    and form.get("scope") == "https://vault.azure.net/.default"):
                return self.answer(200, {"access_token": "azure-token", "token_type": "Bearer"})
            return self.answer(400, conf.get("token_error", {
                "error": "invalid_client",
                "error_description": "AADSTS7000215: Invalid client secret provided.\r\n"
                                     "Trace ID: 1\r\nCorrelation ID: 2"}))
        if urllib.parse.parse_qs(url.query).get("api-version") != ["7.4"]:
            return self.answer(400, {"error": {"code": "BadParameter", "message": "api-version"}})
        if self.headers.get("Authorization") != "Bearer azure-token":
            return self.answer(401, {"error": {"code": "Unauthorized", "message": "no token"}})
        rest = url.path.split("/secrets/", 1)[1].split("/")
        name = urllib.parse.unquote(rest[0])
        version = urllib.parse.unquote(rest[1]) if len(rest) > 1 else ""
        self.faults(name)
        if name.startswith("quenlade-connection-test-"):
            return self.answer(conf.get("test_status", 404), {"error": {"code": "SecretNotFound"}})
        if name in conf.get("errors", {}):
            status, value = conf["errors"][name]
            return self.answer(status, value)
        versions = conf.get("secrets", {}).get(name)
        if versions is None or version not in versions:
            return self.answer(404, {"error": {"code": "SecretNotFound", "message": "missing"}})
        self.answer(200, {"value": versions[version], "id": name})

    # --- HashiCorp Vault ------------------------------------------------------------------

    def vault(self, method, url):
        conf = CONFIG["vault"]
        if conf.get("namespace") and self.headers.get("X-Vault-Namespace") != conf["namespace"]:
            return self.answer(403, {"errors": ["permission denied: wrong namespace"]})
        path = url.path
        if path == "/v1/auth/approle/login":
            if not conf.get("approle", True):
                return self.answer(404, {"errors": []})
            body = json.loads(self.body or b"{}")
            if body == {"role_id": conf.get("role_id"), "secret_id": conf.get("secret_id")}:
                return self.answer(200, {"auth": {"client_token": conf["token"],
                                                  "lease_duration": 60}})
            return self.answer(400, {"errors": ["invalid role or secret ID"]})
        if self.headers.get("X-Vault-Token") != conf["token"]:
            return self.answer(403, {"errors": ["permission denied"]})
        if path == "/v1/auth/token/lookup-self":
            return self.answer(200, {"data": {"id": "token"}})
        self.faults(path)
        key = path[len("/v1/"):]
        mount, _, rest = key.partition("/data/")
        version = urllib.parse.parse_qs(url.query).get("version", ["latest"])[0]
        entry = conf.get("kv", {}).get(mount + "/" + rest)
        if entry is None:
            if mount + "/" + rest in conf.get("kv1", {}):
                return self.answer(200, {"data": conf["kv1"][mount + "/" + rest]})
            return self.answer(404, {"errors": []})
        data = entry.get(version)
        if data is None:
            return self.answer(404, {"errors": []})
        self.answer(200, {"data": {"data": data, "metadata": {"version": 1}}})

    # --- Google Secret Manager ------------------------------------------------------------

    def google(self, method, url):
        import jwt

        conf = CONFIG["google"]
        if method == "POST":
            form = dict(urllib.parse.parse_qsl(self.body.decode()))
            if form.get("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer":
                return self.answer(400, {"error": "unsupported_grant_type"})
            assertion = form.get("assertion", "")
            try:
                header = jwt.get_unverified_header(assertion)
                key = conf["keys"][header.get("kid", "")]
                audience = conf.get("audience", "http://127.0.0.1:%d/google/token" % PORT)
                claims = jwt.decode(assertion, key, algorithms=["RS256", "ES256"],
                                    audience=audience)
                ok = (claims.get("iss") == conf["client_email"]
                      and claims.get("scope") == "https://www.googleapis.com/auth/cloud-platform"
                      and claims["exp"] - claims["iat"] == 3600)
            except Exception as e:  # noqa: BLE001 - any refusal is the same answer
                log({"assertion": "refused", "why": str(e)})
                ok = False
            if not ok:
                return self.answer(400, {"error": "invalid_grant",
                                         "error_description": "Invalid JWT Signature."})
            log({"assertion": "ok", "alg": header.get("alg")})
            return self.answer(200, {"access_token": "google-token", "expires_in": 3599})
        if self.headers.get("Authorization") != "Bearer google-token":
            return self.answer(401, {"error": {"code": 401, "message": "no token",
                                               "status": "UNAUTHENTICATED"}})
        parts = url.path.split("/")
        # /v1/projects/{p}/secrets/{n}/versions/{v}:access
        project = urllib.parse.unquote(parts[3])
        name = urllib.parse.unquote(parts[5])
        version = urllib.parse.unquote(parts[7]).rsplit(":access", 1)[0]
        self.faults(name)
        if name.startswith("quenlade-connection-test-"):
            return self.answer(conf.get("test_status", 404),
                               {"error": {"code": 404, "status": "NOT_FOUND"}})
        if name in conf.get("errors", {}):
            status, value = conf["errors"][name]
            return self.answer(status, value)
        versions = conf.get("secrets", {}).get(name) if project == conf["project"] else None
        if versions is None or version not in versions:
            return self.answer(404, {"error": {"code": 404, "message": "Secret not found",
                                               "status": "NOT_FOUND"}})
        self.answer(200, {"name": name, "payload": {"data": versions[version]}})


ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
