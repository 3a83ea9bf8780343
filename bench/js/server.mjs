// The gRPC server of bench_grpc_call, a grpc-js server as a Node service runs one: bench.Shop's
// Get answers the bytes of the file BIG, Ping those of the file SMALL, whatever the request; both
// are written by the benchmark, so every client reads the same bytes.
//
//   node bench/js/server.mjs BIG SMALL     prints the port it listens on, on 127.0.0.1
//
// The messages pass as they are (no (de)serializers): what is measured is the client's side.

import { readFileSync } from 'node:fs';

import grpc from '@grpc/grpc-js';

const [bigPath, smallPath] = process.argv.slice(2);
if (!bigPath || !smallPath) {
  console.error('usage: node server.mjs BIG SMALL');
  process.exit(2);
}
const big = readFileSync(bigPath);
const small = readFileSync(smallPath);

const same = (bytes) => bytes;
const method = (name) => ({
  path: `/bench.Shop/${name}`,
  requestStream: false,
  responseStream: false,
  requestSerialize: same,
  requestDeserialize: same,
  responseSerialize: same,
  responseDeserialize: same,
});
const answer = (bytes) => (_call, callback) => callback(null, bytes);

const server = new grpc.Server({
  'grpc.max_send_message_length': 64 << 20,
  'grpc.max_receive_message_length': 64 << 20,
});
server.addService({ Get: method('Get'), Ping: method('Ping') }, { Get: answer(big), Ping: answer(small) });
server.bindAsync('127.0.0.1:0', grpc.ServerCredentials.createInsecure(), (error, port) => {
  if (error) {
    console.log(`Error: ${error.message}`);
    process.exit(1);
  }
  console.log(port);
});
process.on('SIGTERM', () => server.forceShutdown());
