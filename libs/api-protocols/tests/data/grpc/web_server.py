"""A gRPC-Web stand-in on http.server, with messages from a descriptor set.

Usage: web_server.py PORT SET
POST /echo.Echo/Say answers Note {text, n + 1} in a binary frame, then the trailer frame
"grpc-status:0", "grpc-message: hi"; POST /echo.Echo/Count answers n notes, then the trailers.
The request's x-case header changes the answer:
  text           the same frames in the text form, each frame base64-encoded and padded on its own
  trailers-only  an empty body with grpc-status 0 in the headers
  no-status      the message frame alone
  two-trailers   a trailer frame with grpc-status 5, then one with grpc-status 0
  not-found      404 without grpc-status
  short          three bytes of a frame prefix
  bad-text       the text content type over a binary body
It echoes the request's headers it was given as "seen-" headers.
"""
import base64
import http.server
import struct
import sys

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

port, set_path = int(sys.argv[1]), sys.argv[2]
files = descriptor_pb2.FileDescriptorSet()
with open(set_path, "rb") as f:
    files.ParseFromString(f.read())
pool = descriptor_pool.DescriptorPool()
for file in files.file:
    pool.Add(file)
Note = message_factory.MessageFactory(pool).GetPrototype(pool.FindMessageTypeByName("echo.Note"))


def frame(flag, payload):
    return struct.pack(">BI", flag, len(payload)) + payload


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        request = Note.FromString(body[5:])
        case = self.headers.get("x-case", "")
        if self.path.endswith("/Count"):
            frames = [frame(0, Note(text=f"{request.text}{i}").SerializeToString()) for i in range(request.n)]
        else:
            frames = [frame(0, Note(text=request.text, n=request.n + 1).SerializeToString())]
        trailer = frame(0x80, b"grpc-status:0\r\ngrpc-message: hi\r\n")
        status, kind, headers = 200, "application/grpc-web+proto", []
        if case == "text":
            kind = "application/grpc-web-text+proto"
            payload = b"".join(base64.b64encode(f) for f in frames + [trailer])
        elif case == "trailers-only":
            payload, headers = b"", [("grpc-status", "0")]
        elif case == "no-status":
            payload = frames[0]
        elif case == "two-trailers":
            payload = frames[0] + frame(0x80, b"grpc-status: 5") + frame(0x80, b"grpc-status: 0")
        elif case == "not-found":
            status, payload = 404, b""
        elif case == "short":
            payload = b"\x00\x00\x00"
        elif case == "bad-text":
            kind, payload = "application/grpc-web-text+proto", frames[0]
        else:
            payload = b"".join(frames) + trailer
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(payload)))
        for name, value in headers:
            self.send_header(name, value)
        for name in ("Accept", "X-Grpc-Web", "x-id"):
            if self.headers.get(name) is not None:
                self.send_header("seen-" + name.lower(), ",".join(self.headers.get_all(name)))
        self.end_headers()
        self.wfile.write(payload)


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
