"""A web page of the stand-in organisation server that drives the browser agent, for the
end-to-end tests: it is served from the server's own origin, which the agent lets in once the
application signed in there.

GET /_control/agent-page?port=PORT gives the page. Its script offers, on `window.agent`:
  pair(code, name)             POST /pair; keeps the token
  call(name, args)             POST /call/{name} with the token; {"status", "body"}
  listen()                     opens GET /events with the token in the subprotocol list; every
                               message lands in `window.agent.events`, the socket's end in
                               `window.agent.closed` ({"code"})
Nothing here is recorded in the server's log.
"""

from aiohttp import web

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Agent page</title></head>
<body><p id="state">ready</p>
<script>
const port = new URLSearchParams(location.search).get('port');
const base = `http://127.0.0.1:${port}`;
window.agent = {
  token: null,
  events: [],
  closed: null,
  async pair(code, name) {
    const r = await fetch(`${base}/pair`, {method: 'POST', headers: {'content-type': 'application/json'},
                                           body: JSON.stringify({code, name})});
    const body = await r.json();
    if (r.status === 201) this.token = body.token;
    return {status: r.status, body};
  },
  async call(name, args) {
    const r = await fetch(`${base}/call/${name}`, {
      method: 'POST',
      headers: {'content-type': 'application/json', authorization: `Bearer ${this.token}`},
      body: JSON.stringify({args})});
    const text = await r.text();
    return {status: r.status, body: text ? JSON.parse(text) : null};
  },
  listen() {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(`ws://127.0.0.1:${port}/events`, ['quenlade-agent', this.token]);
      socket.onopen = () => resolve(socket.protocol);
      socket.onerror = () => reject(new Error('the events socket did not open'));
      socket.onmessage = (m) => this.events.push(JSON.parse(m.data));
      socket.onclose = (e) => { this.closed = {code: e.code}; document.getElementById('state').textContent = 'closed'; };
    });
  },
};
</script></body></html>
"""


async def agent_page(request):
    return web.Response(text=PAGE, content_type="text/html")


def add_routes(app):
    app.router.add_get("/_control/agent-page", agent_page)
