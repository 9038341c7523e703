"""Downloads that go wrong, for the relay receiver's tests.

Routes:
  GET /relayrx/partial?size=N&sent=M  announces N bytes, sends M of them and
                                      closes the connection
  POST /_relayrx/interval             {"seconds": n}: the poll period the
                                      notice lists give from now on
"""

import json
import sys

from cloud_standin import REGISTRY


@REGISTRY.route("GET", "/relayrx/partial")
def partial(handler, entry, body, fault):
    args = entry["args"]
    size = int(args.get("size", "100000"))
    sent = min(size, int(args.get("sent", "1000")))
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Length", str(size))
    handler.send_header("Connection", "close")
    handler.end_headers()
    handler.wfile.write(b"p" * sent)
    handler.wfile.flush()
    handler.close_connection = True


@REGISTRY.route("POST", "/_relayrx/interval")
def set_interval(handler, entry, body, fault):
    """{"seconds": n}: the poll period the notice lists give from now on."""
    relay = sys.modules.get("standin_relay")
    if relay is not None:
        relay.POLL_INTERVAL = int(json.loads(body or b"{}").get("seconds", 15))
    handler.send(200, b"{}", {"Content-Type": "application/json"}, fault)
