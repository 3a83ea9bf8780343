"""An HTTP/2 server that answers gRPC requests in the ways a real server rarely does, chosen by the
request's "x-case" metadata:
  trailers-only   200 with grpc-status 0 in the headers, ending the stream
  plus-five       the same with grpc-status "+5"
  seventeen       the same with grpc-status 17
  no-status       200 headers ending the stream without grpc-status
  not-found       404 without grpc-status
  unavailable     503 with grpc-status 8
  no-trailers     200 headers, one whole message, end of stream without trailers
  partial         200 headers, three bytes, then trailers with grpc-status 0
  two-at-once     two whole messages in one DATA frame, then trailers with grpc-status 0
  refused         RST_STREAM with REFUSED_STREAM
  silent          200 headers and nothing more
and any other request (reflection included) at once with UNIMPLEMENTED in the headers, as real
servers do before the request has ended.
Usage: h2_cases.py PORT
"""
import socket
import sys
import threading

import h2.config
import h2.connection
import h2.errors
import h2.events

port = int(sys.argv[1])
# Note {text: "a"} and Note {text: "b"}, each in a gRPC frame.
FRAME_A = b"\x00\x00\x00\x00\x03\x0a\x01a"
FRAME_B = b"\x00\x00\x00\x00\x03\x0a\x01b"
KNOWN = {"trailers-only", "plus-five", "seventeen", "no-status", "not-found", "unavailable", "no-trailers",
         "partial", "two-at-once", "refused", "silent"}


def answer(conn, stream, case):
    ok = [(":status", "200"), ("content-type", "application/grpc")]
    if case == "trailers-only":
        conn.send_headers(stream, ok + [("grpc-status", "0")], end_stream=True)
    elif case == "plus-five":
        conn.send_headers(stream, ok + [("grpc-status", "+5"), ("grpc-message", "gone")], end_stream=True)
    elif case == "seventeen":
        conn.send_headers(stream, ok + [("grpc-status", "17")], end_stream=True)
    elif case == "no-status":
        conn.send_headers(stream, ok, end_stream=True)
    elif case == "not-found":
        conn.send_headers(stream, [(":status", "404")], end_stream=True)
    elif case == "unavailable":
        conn.send_headers(stream, [(":status", "503"), ("grpc-status", "8")], end_stream=True)
    elif case == "no-trailers":
        conn.send_headers(stream, ok)
        conn.send_data(stream, FRAME_A, end_stream=True)
    elif case == "partial":
        conn.send_headers(stream, ok)
        conn.send_data(stream, b"\x00\x00\x00")
        conn.send_headers(stream, [("grpc-status", "0")], end_stream=True)
    elif case == "two-at-once":
        conn.send_headers(stream, ok)
        conn.send_data(stream, FRAME_A + FRAME_B)
        conn.send_headers(stream, [("grpc-status", "0")], end_stream=True)
    elif case == "refused":
        conn.reset_stream(stream, h2.errors.ErrorCodes.REFUSED_STREAM)
    elif case == "silent":
        conn.send_headers(stream, ok)
    else:
        conn.send_headers(stream, ok + [("grpc-status", "12")], end_stream=True)


def serve(sock):
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    cases = {}
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                break
            for event in conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    case = dict(event.headers).get(b"x-case", b"").decode()
                    cases[event.stream_id] = case
                    if case not in KNOWN:
                        answer(conn, event.stream_id, case)
                elif isinstance(event, h2.events.DataReceived):
                    conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                elif isinstance(event, h2.events.StreamEnded) and cases.get(event.stream_id) in KNOWN:
                    answer(conn, event.stream_id, cases[event.stream_id])
            out = conn.data_to_send()
            if out:
                sock.sendall(out)
    except Exception as e:
        print("connection ended:", repr(e), flush=True)
    finally:
        sock.close()


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(16)
while True:
    accepted, _ = server.accept()
    threading.Thread(target=serve, args=(accepted,), daemon=True).start()
