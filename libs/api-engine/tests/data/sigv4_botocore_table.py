import datetime, json
from unittest import mock
import botocore.auth as ba
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

FIXED = datetime.datetime(2015, 8, 30, 12, 36, 0)
class FakeDT(datetime.datetime):
    @classmethod
    def utcnow(cls): return FIXED
    @classmethod
    def now(cls, tz=None): return FIXED.replace(tzinfo=tz) if tz else FIXED

cases = [
  # name, service, method, url, headers, body, token
  ("plain get", "service", "GET", "https://example.amazonaws.com/", [], b"", None),
  ("query order", "service", "GET", "https://example.amazonaws.com/?b=2&a=1&a=0", [], b"", None),
  ("piece without equals", "service", "GET", "https://example.amazonaws.com/?flag&x=%2F", [], b"", None),
  ("dot segments", "service", "GET", "https://example.amazonaws.com/a/./b/../c/", [], b"", None),
  ("repeated mixed-case headers", "service", "GET", "https://example.amazonaws.com/",
     [("My-Header1", "a"), ("my-header1", "  b  c  "), ("X-Custom", " v ")], b"", None),
  ("post body and port", "iam", "POST", "https://iam.amazonaws.com:8443/path/to",
     [("Content-Type", "application/x-www-form-urlencoded")], b"Action=ListUsers&Version=2010-05-08", None),
  ("session token", "service", "GET", "https://example.amazonaws.com/x", [], b"", "AQoDYXdzEPT//////////wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQWLWsKWHGBuFqwAeMicRXmxfpSPfIeoIYRqTflfKD8YUuwthAx7mSEI/qkPpKPi/kMcGd"),
  ("s3 get with dot segments kept", "s3", "GET", "https://bucket.s3.amazonaws.com/a/./b/../c/", [], b"", None),
  ("s3 put with body", "s3", "PUT", "https://bucket.s3.amazonaws.com/key.txt?x-id=PutObject",
     [("Content-Type", "text/plain")], b"hello world", None),
  ("s3 empty body with token", "s3", "GET", "https://bucket.s3.amazonaws.com/?list-type=2&prefix=a", [], b"", "tok/en+1"),
]

out = []
with mock.patch.object(ba.datetime, "datetime", FakeDT):
  for name, service, method, url, headers, body, token in cases:
    creds = Credentials("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", token)
    req = AWSRequest(method=method, url=url, data=body)
    for k, v in headers: req.headers.add_header(k, v) if hasattr(req.headers, 'add_header') else req.headers.__setitem__(k, v)
    if service == "s3":
      req.context["payload_signing_enabled"] = True
      signer = ba.S3SigV4Auth(creds, service, "us-east-1")
    else:
      signer = ba.SigV4Auth(creds, service, "us-east-1")
    seen = {}
    orig_cr, orig_sts = signer.canonical_request, signer.string_to_sign
    def cr_hook(r): seen['cr'] = orig_cr(r); return seen['cr']
    def sts_hook(r, c): seen['sts'] = orig_sts(r, c); return seen['sts']
    signer.canonical_request, signer.string_to_sign = cr_hook, sts_hook
    signer.add_auth(req)
    cr, sts = seen['cr'], seen['sts']
    out.append(dict(name=name, service=service, method=method, url=url, headers=headers,
                    body=body.decode(), token=token, canonical=cr, sts=sts,
                    auth=req.headers["Authorization"]))
print(json.dumps(out, indent=1))
