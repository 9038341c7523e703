"""The purchase report of the stand-in cloud service.

A "commit_purchase_req" reaches the portal on /wireless_interface_purchase
as a document of a fixed layout, line by line: anything else is answered
400 and grants nothing. A report that fits adds 50 GiB of space and of
traffic to the member's quota, which the next account_req shows.
"""

import re

import cloud_standin

REGISTRY = cloud_standin.REGISTRY

GRANT = 53687091200

LAYOUT = re.compile(
    r'<\?xml version="1\.0" encoding="utf-8"\?>\n'
    r'<Pondrel version="1\.0" device="[^"<>]*">\n'
    r'<Command type="commit_purchase_req">\n'
    r'<Request userid="([^"<>]*)" sessionid="([^"<>]*)" peerid="([0-9a-f]*)">\n'
    r'<action type = "add" add_space = "53687091200"\n'
    r' add_flow = "53687091200"\n'
    r' period ="365"/>\n'
    r'</Request>\n'
    r'</Command>\n'
    r'</Pondrel>\r\n\Z')


@REGISTRY.command("commit_purchase_req")
def commit_purchase(handler, request, cloud_user, state):
    document = getattr(handler, "document", "")
    if not handler.path.split("?", 1)[0].endswith("/wireless_interface_purchase"):
        return 404, ""
    if LAYOUT.fullmatch(document) is None:
        return 400, ""
    quota = state.data["quota"].setdefault(cloud_user, {})
    quota["total_space"] = quota.get("total_space", 5 << 30) + GRANT
    quota["total_bandwidth"] = quota.get("total_bandwidth", 10 << 30) + GRANT
    purchases = state.data.setdefault("purchases", {})
    purchases[cloud_user] = purchases.get(cloud_user, 0) + 1
    state.save()
    return 200, ""
