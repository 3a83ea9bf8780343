// A run's, a step's or a result's state in words and colour, the same on the runner, flows and
// performance screens.

import Ban from 'lucide-solid/icons/ban';
import Play from 'lucide-solid/icons/play';
import { For, Show } from 'solid-js';
import { Badge, Button, type BadgeTone } from '../../kit';
import './run_status.css';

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

// Start run, with Cancel beside it while a run goes: the heading's buttons of the runner and the
// performance screen. `testId` names both ("runner" gives "runner-start" and "runner-cancel").
export function RunButtons(props: { running: boolean; startable: boolean; onStart: () => void; onCancel: () => void; testId: string }) {
  return (
    <>
      <Show when={props.running}>
        <Button variant="secondary" icon={Ban} onClick={() => props.onCancel()} testId={`${props.testId}-cancel`}>
          Cancel
        </Button>
      </Show>
      <Button variant="primary" icon={Play} onClick={() => props.onStart()} disabled={props.running || !props.startable} testId={`${props.testId}-start`}>
        Start run
      </Button>
    </>
  );
}

// Each failed row of a run with why it failed, at the top of the screen beside the run's counts,
// so that a first run's reason (an undefined variable, a refused connection) is seen without
// scrolling to the results. Long lists scroll within themselves.
export function RunFailures(props: { failures: { key: string; what: string; why: string }[]; testId: string }) {
  return (
    <Show when={props.failures.length > 0}>
      <ul class="run-failures" aria-label="Failed requests" tabIndex={0} data-testid={`${props.testId}-failures`}>
        <For each={props.failures}>
          {(f) => (
            <li data-testid={`${props.testId}-failure`}>
              <strong>{f.what}</strong>: {f.why}
            </li>
          )}
        </For>
      </ul>
    </Show>
  );
}
