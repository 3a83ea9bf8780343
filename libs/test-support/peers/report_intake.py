"""A stand-in report intake on 127.0.0.1, for the report delivery tests and the front end's.

Run as `python3 report_intake.py PORT`. Every POST to another path than /_control/ is recorded
and answered with the next status of the script (200 once the script is used up), an empty JSON
object as its body.

Control routes (not recorded):
  POST /_control/statuses [status, ...]  the answers of the next posts, in order (e.g. 503, 400).
  GET  /_control/received  every recorded post, oldest first: {"path", "content_type", "body"},
                           the body parsed as JSON (null when it is not JSON).
  POST /_control/reset     forgets the recorded posts and the script.
"""

import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
state = {"statuses": [], "received": []}


class Intake(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def do_GET(self):
        if self.path == "/_control/received":
            with lock:
                received = list(state["received"])
            self.answer(200, received)
        else:
            self.answer(404, {})

    def do_POST(self):
        raw = self.body()
        if self.path == "/_control/statuses":
            with lock:
                state["statuses"] = [int(s) for s in json.loads(raw or b"[]")]
            self.answer(200, {})
            return
        if self.path == "/_control/reset":
            with lock:
                state["statuses"] = []
                state["received"] = []
            self.answer(200, {})
            return
        try:
            parsed = json.loads(raw)
        except ValueError:
            parsed = None
        with lock:
            state["received"].append({"path": self.path,
                                      "content_type": self.headers.get("Content-Type"),
                                      "body": parsed})
            status = state["statuses"].pop(0) if state["statuses"] else 200
        self.answer(status, {})


if __name__ == "__main__":
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Intake)
    server.daemon_threads = True
    server.serve_forever()
