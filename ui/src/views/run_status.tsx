// A run's, a step's or a result's state in words and colour, the same on the runner, flows and
// performance screens.

import { Badge, type BadgeTone } from '../kit';

const STATUS: Record<string, { text: string; tone: BadgeTone }> = {
  running: { text: 'Running', tone: 'accent' },
  passed: { text: 'Passed', tone: 'good' },
  failed: { text: 'Failed', tone: 'bad' },
  errored: { text: 'Errored', tone: 'bad' },
  cancelled: { text: 'Cancelled', tone: 'warn' },
  stopped: { text: 'Stopped', tone: 'warn' },
  skipped: { text: 'Skipped', tone: 'neutral' },
  then: { text: 'Then', tone: 'neutral' },
  else: { text: 'Else', tone: 'neutral' },
};

export const statusOf = (status: string) => STATUS[status] ?? { text: status.charAt(0).toUpperCase() + status.slice(1), tone: 'neutral' as BadgeTone };

export function StatusBadge(props: { status: string; testId?: string }) {
  return (
    <Badge kind="state" tone={statusOf(props.status).tone} dot testId={props.testId}>
      {statusOf(props.status).text}
    </Badge>
  );
}
