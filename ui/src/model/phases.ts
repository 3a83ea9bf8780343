// The timeline's phase kinds as a person reads them. A kind this page does not know yet is
// shown as its identifier in words, never as the identifier itself.

export const PHASE_NAMES: Readonly<Record<string, string>> = {
  prepare: 'Preparing the request',
  secrets: 'Reading secrets',
  oauth_token: 'OAuth token',
  pre_request_script: 'Pre-request script',
  variables: 'Resolving variables',
  auth: 'Authorization',
  cookie_lookup: 'Cookie lookup',
  stage: 'Stage',
  hop: 'Redirect hop',
  attempt: 'Attempt',
  retry_wait: 'Waiting to retry',
  proxy_resolution: 'Choosing a proxy',
  pac_fetch: 'Fetching the proxy script',
  pac_evaluation: 'Running the proxy script',
  dns: 'DNS lookup',
  connect: 'TCP connect',
  proxy_connect: 'Proxy tunnel',
  tls: 'TLS handshake',
  request_write: 'Sending the request',
  server_wait: 'Waiting for the server',
  download: 'Downloading the response',
  challenge: 'Authentication challenge',
  cookie_storage: 'Storing cookies',
  post_response_script: 'Post-response script',
  assertions: 'Assertions',
  redaction: 'Hiding secrets',
  history_write: 'Writing history',
  cookie_jar_write: 'Saving the cookie jar',
  other: 'Other work',
};

export function phaseName(kind: string): string {
  const known = PHASE_NAMES[kind];
  if (known) return known;
  const words = kind.replace(/[_-]+/g, ' ').trim();
  return words === '' ? 'Unnamed phase' : words[0]!.toUpperCase() + words.slice(1);
}
