// The other anchor of bench_grpc_codec: a reply decoded to JSON text as grpc-js does it, with
// protobufjs reading the message and toObject giving its proto3 JSON form, then JSON.stringify.
//
//   node bench/js/decode.mjs BYTES ROUNDS OUT
//
// Reads bench.Order's bytes from the file BYTES, decodes them ROUNDS times after one untimed
// round (the JIT's warm-up, which a running client has behind it), and prints each round's CPU
// seconds of this whole process (its collector's threads included) as "round SECONDS". The last
// round's text goes to the file OUT, for the benchmark to check against the message.

import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import protobuf from 'protobufjs';

// toObject's nearest to the proto3 JSON mapping: 64-bit integers, enums and bytes as strings,
// NaN and the infinities as their names, and nothing that was not on the wire.
const JSON_MAPPING = { longs: String, enums: String, bytes: String, json: true };

const [bytesPath, roundsText, outPath] = process.argv.slice(2);
const rounds = Number.parseInt(roundsText, 10);
if (!bytesPath || !outPath || !(rounds > 0)) {
  console.error('usage: node decode.mjs BYTES ROUNDS OUT');
  process.exit(2);
}

const root = protobuf.loadSync(fileURLToPath(new URL('../grpc_codec.proto', import.meta.url)));
const Order = root.lookupType('bench.Order');
const bytes = readFileSync(bytesPath);

const decode = () => JSON.stringify(Order.toObject(Order.decode(bytes), JSON_MAPPING));

let text = decode();
for (let i = 0; i < rounds; ++i) {
  const start = process.cpuUsage();
  text = decode();
  const used = process.cpuUsage(start);
  console.log(`round ${(used.user + used.system) / 1e6}`);
}
writeFileSync(outPath, text);
