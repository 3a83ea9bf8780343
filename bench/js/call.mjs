// The other side of bench_grpc_call: unary calls with grpc-js, each reply read with protobufjs as
// grpc-js's proto-loader reads it and written with JSON.stringify, the text a page would show.
//
//   node bench/js/call.mjs ADDRESS METHOD CALLS OUT
//
// Calls bench.Shop/METHOD at ADDRESS (host:port, plain HTTP/2) once untimed (the connection and
// the JIT's warm-up, which a running client has behind it), then CALLS times one after another,
// printing each call's wall time, request out to text made, as "call MILLISECONDS". The last
// text goes to the file OUT, for the benchmark to check against the message.

import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

import grpc from '@grpc/grpc-js';
import protobuf from 'protobufjs';

// toObject's nearest to the proto3 JSON mapping, as decode.mjs.
const JSON_MAPPING = { longs: String, enums: String, bytes: String, json: true };

const [address, method, callsText, outPath] = process.argv.slice(2);
const calls = Number.parseInt(callsText, 10);
if (!address || !method || !outPath || !(calls > 0)) {
  console.error('usage: node call.mjs ADDRESS METHOD CALLS OUT');
  process.exit(2);
}

const root = protobuf.loadSync(fileURLToPath(new URL('../grpc_codec.proto', import.meta.url)));
const Order = root.lookupType('bench.Order');
const request = Buffer.from(Order.encode(Order.create({})).finish());
const client = new grpc.Client(address, grpc.credentials.createInsecure(), {
  'grpc.max_receive_message_length': 64 << 20,
});

const call = () =>
  new Promise((resolve, reject) => {
    client.makeUnaryRequest(
      `/bench.Shop/${method}`,
      (bytes) => bytes,
      (bytes) => bytes,
      request,
      (error, bytes) => {
        if (error) reject(error);
        else resolve(JSON.stringify(Order.toObject(Order.decode(bytes), JSON_MAPPING)));
      },
    );
  });

let text = await call();
for (let i = 0; i < calls; ++i) {
  const start = performance.now();
  text = await call();
  console.log(`call ${performance.now() - start}`);
}
writeFileSync(outPath, text);
client.close();
