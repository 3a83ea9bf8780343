"""The protobuf library as the oracle of the JSON codec's tests.

Usage: oracle.py SET TYPE (to-bytes | to-json)
  to-bytes: reads a JSON text on stdin, prints the message's serialisation in hex.
  to-json: reads hex on stdin, prints the message as sorted compact JSON.
"""
import json
import sys

from google.protobuf import descriptor_pb2, descriptor_pool, json_format, message_factory

set_path, type_name, mode = sys.argv[1:4]
files = descriptor_pb2.FileDescriptorSet()
with open(set_path, "rb") as f:
    files.ParseFromString(f.read())
pool = descriptor_pool.DescriptorPool()
for file in files.file:
    pool.Add(file)
cls = message_factory.MessageFactory(pool).GetPrototype(pool.FindMessageTypeByName(type_name))
data = sys.stdin.read()
msg = cls()
if mode == "to-bytes":
    json_format.Parse(data, msg, descriptor_pool=pool)
    print(msg.SerializeToString(deterministic=True).hex())
else:
    msg.ParseFromString(bytes.fromhex(data.strip()))
    print(json.dumps(json_format.MessageToDict(msg, descriptor_pool=pool), sort_keys=True, separators=(",", ":")))
