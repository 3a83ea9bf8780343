// A request's method where a list names it (tabs, the tree, the filter's hits); a GraphQL, gRPC,
// SOAP or session request shows its protocol in that place instead, as its URL bar does.

import { Show } from 'solid-js';
import { Badge } from '../../kit';
import { methodBadge } from '../../model/panes';

export function MethodTag(props: { method: string; protocol: unknown; compact?: boolean; class?: string }) {
  const badge = () => methodBadge(props.protocol, props.method);
  return (
    <Show when={badge().tone.startsWith('p-')} fallback={<Badge kind="method" method={props.method} compact={props.compact} class={`method ${props.class ?? ''}`} />}>
      <span class={`k-method method ${badge().tone} ${props.class ?? ''}`} title={badge().text}>
        {badge().text}
      </span>
    </Show>
  );
}
