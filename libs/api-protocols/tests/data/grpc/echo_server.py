"""A gRPC peer for the call tests, with generic handlers over messages read from a descriptor set.

Usage: echo_server.py PORT SET [REFLECTION_SET VERSIONS]
With a descriptor set of grpc-proto's reflection.proto files and a comma-separated list of the
versions to offer (v1, v1alpha), it also answers server reflection from SET, refusing the files
under google/protobuf/ as servers that leave them out do.
Say answers with the text and n + 1; a text "status:CODE:MESSAGE" ends the call with that status,
"sleep:MS" answers after MS milliseconds, "big:N" answers with N bytes of blob, "gzip" answers
gzip-compressed. Count answers n notes "TEXT0", "TEXT1", ...; Gather joins the texts it got with
","; Chat answers each note with its text in capitals. Every call sends the request's "x-"
metadata back as trailers ("x-peer" as the caller's address). When SET also holds lookup/lookup.proto (an HTTP-annotated service),
lookup.Lookup/Find answers a query q with the text "found q".
"""
import sys
import time
from concurrent import futures

import grpc
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

port, set_path = int(sys.argv[1]), sys.argv[2]
files = descriptor_pb2.FileDescriptorSet()
with open(set_path, "rb") as f:
    files.ParseFromString(f.read())
pool = descriptor_pool.DescriptorPool()
for file in files.file:
    pool.Add(file)
Note = message_factory.MessageFactory(pool).GetPrototype(pool.FindMessageTypeByName("echo.Note"))
CODES = {code.value[0]: code for code in grpc.StatusCode}


def echo_metadata(context):
    # An "x-peer" is answered with the caller's address, which tells one connection from another.
    context.set_trailing_metadata([(k, context.peer() if k == "x-peer" else v)
                                   for k, v in context.invocation_metadata() if k.startswith("x-")])


def say(request, context):
    echo_metadata(context)
    text = request.text
    if text.startswith("status:"):
        _, code, message = text.split(":", 2)
        context.abort(CODES[int(code)], message)
    if text.startswith("sleep:"):
        time.sleep(int(text[6:]) / 1000)
    if text.startswith("big:"):
        return Note(text="big", blob=b"b" * int(text[4:]))
    if text == "gzip":
        context.set_compression(grpc.Compression.Gzip)
    reply = Note(text=text, n=request.n + 1)
    if request.HasField("at"):
        reply.at.CopyFrom(request.at)
    return reply


def count(request, context):
    echo_metadata(context)
    for i in range(request.n):
        yield Note(text=f"{request.text}{i}", n=i)


def gather(requests, context):
    echo_metadata(context)
    texts = [r.text for r in requests]
    return Note(text=",".join(texts), n=len(texts))


def chat(requests, context):
    echo_metadata(context)
    for r in requests:
        yield Note(text=r.text.upper())


def reflection(package):
    rfiles = descriptor_pb2.FileDescriptorSet()
    with open(sys.argv[3], "rb") as f:
        rfiles.ParseFromString(f.read())
    rpool = descriptor_pool.DescriptorPool()
    for file in rfiles.file:
        rpool.Add(file)
    factory = message_factory.MessageFactory(rpool)
    Request = factory.GetPrototype(rpool.FindMessageTypeByName(package + ".ServerReflectionRequest"))
    Response = factory.GetPrototype(rpool.FindMessageTypeByName(package + ".ServerReflectionResponse"))

    def info(requests, context):
        for r in requests:
            answer = Response(original_request=r)
            kind = r.WhichOneof("message_request")
            if kind == "list_services":
                for name in ["echo.Echo", package + ".ServerReflection"]:
                    answer.list_services_response.service.add(name=name)
            else:
                try:
                    if kind == "file_containing_symbol":
                        found = pool.FindFileContainingSymbol(r.file_containing_symbol)
                    else:
                        found = pool.FindFileByName(r.file_by_filename)
                    if found.name.startswith("google/protobuf/"):
                        raise KeyError(found.name)
                    file = descriptor_pb2.FileDescriptorProto()
                    found.CopyToProto(file)
                    answer.file_descriptor_response.file_descriptor_proto.append(file.SerializeToString())
                except KeyError as e:
                    answer.error_response.error_code = 5
                    answer.error_response.error_message = "not known: " + str(e)
            yield answer

    handler = grpc.stream_stream_rpc_method_handler(info, Request.FromString, Response.SerializeToString)
    return grpc.method_handlers_generic_handler(package + ".ServerReflection", {"ServerReflectionInfo": handler})


handlers = {
    "Say": grpc.unary_unary_rpc_method_handler(say, Note.FromString, Note.SerializeToString),
    "Count": grpc.unary_stream_rpc_method_handler(count, Note.FromString, Note.SerializeToString),
    "Gather": grpc.stream_unary_rpc_method_handler(gather, Note.FromString, Note.SerializeToString),
    "Chat": grpc.stream_stream_rpc_method_handler(chat, Note.FromString, Note.SerializeToString),
}
server = grpc.server(futures.ThreadPoolExecutor(max_workers=8))
server.add_generic_rpc_handlers((grpc.method_handlers_generic_handler("echo.Echo", handlers),))
if any(file.name == "lookup/lookup.proto" for file in files.file):
    factory = message_factory.MessageFactory(pool)
    Query = factory.GetPrototype(pool.FindMessageTypeByName("lookup.Query"))
    Answer = factory.GetPrototype(pool.FindMessageTypeByName("lookup.Answer"))
    find = grpc.unary_unary_rpc_method_handler(
        lambda request, context: Answer(text="found " + request.q), Query.FromString, Answer.SerializeToString)
    server.add_generic_rpc_handlers((grpc.method_handlers_generic_handler("lookup.Lookup", {"Find": find}),))
if len(sys.argv) > 4:
    for version in sys.argv[4].split(","):
        server.add_generic_rpc_handlers((reflection("grpc.reflection." + version),))
server.add_insecure_port(f"127.0.0.1:{port}")
server.start()
print("serving", port, flush=True)
server.wait_for_termination()
