"""The gRPC server of bench_grpc_call: bench.Shop's Get answers the bytes of the file BIG, Ping
those of the file SMALL, whatever the request; both are written by the benchmark.

Usage: grpc_server.py BIG SMALL   (prints the port it listens on, on 127.0.0.1)
"""
import sys
from concurrent import futures

import grpc

big = open(sys.argv[1], "rb").read()
small = open(sys.argv[2], "rb").read()

# No (de)serializers: the handlers see and give the messages' bytes as they are.
handler = grpc.method_handlers_generic_handler("bench.Shop", {
    "Get": grpc.unary_unary_rpc_method_handler(lambda request, context: big),
    "Ping": grpc.unary_unary_rpc_method_handler(lambda request, context: small),
})
server = grpc.server(futures.ThreadPoolExecutor(max_workers=2),
                     options=[("grpc.max_send_message_length", 64 << 20),
                              ("grpc.max_receive_message_length", 64 << 20)])
server.add_generic_rpc_handlers((handler,))
port = server.add_insecure_port("127.0.0.1:0")
server.start()
print(port, flush=True)
server.wait_for_termination()
