"""The other side of bench_soap_call: SOAP calls with zeep (Debian's python3-zeep).

    python3 bench/soap_call.py WSDL CALLS OUT

Each call is what a send of ours does: the WSDL file read into a client, the operation's
envelope built, posted, and the answer read back into its value. One call runs untimed (the
imports' and the connection pool's warm-up, which a running program has behind it), then CALLS
one after another, each printed as "call MILLISECONDS"; then as many with one client kept across
them, printed as "kept MILLISECONDS" (shown, not compared). The last answer's price goes to OUT
for the benchmark to check.
"""

import sys
import time

import zeep

wsdl, calls, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
session = zeep.transports.Transport()


def call(client=None):
    client = client or zeep.Client(wsdl, transport=session)
    return client.service.GetQuote(symbol="ABC")


price = call()
for _ in range(calls):
    start = time.perf_counter()
    price = call()
    print("call %.4f" % ((time.perf_counter() - start) * 1000))
kept = zeep.Client(wsdl, transport=session)
for _ in range(calls):
    start = time.perf_counter()
    call(kept)
    print("kept %.4f" % ((time.perf_counter() - start) * 1000))
with open(out, "w", encoding="utf-8") as f:
    f.write(str(price))
