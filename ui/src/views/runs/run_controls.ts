// Start and Cancel of the runner's and the performance screen's run, beside the `RunSection` that
// shows it: what follows once the start command has answered (the screen shows the run, follows
// its events and scrolls its body back to the top, where the run stands), the cancel of the run
// shown, and the palette's two entries for them. Each screen keeps what is its own: what it
// clears before a start, the start command with its setup, and its cancel command.

import Ban from 'lucide-solid/icons/ban';
import Play from 'lucide-solid/icons/play';
import type { Uuid } from '../../api/types';
import { useCommands } from '../../frame/commands';
import { errorSentence } from '../../model/format';
import type { Follower } from './follow';

export interface RunControls<R> {
  // The start command's answer: the run to show and follow from now on.
  started(run: R): void;
  // Cancels the run shown, if any; a refusal goes to the screen's error.
  cancel(): Promise<void>;
}

// Called within the screen's component: the palette offers the two entries while it is shown.
export function runControls<R extends { id: Uuid }>(props: {
  // The screen's page test id and its palette entries' prefix ("runner" gives "runner:start").
  screen: string;
  // The palette's group and the entries' titles.
  group: string;
  titles: { start: string; cancel: string };
  run: () => R | null;
  setRun: (run: R) => void;
  events: Follower;
  running: () => boolean;
  startable: () => boolean;
  start: () => Promise<void>;
  // The screen's own cancel command for the run of this id.
  cancel: (id: Uuid) => Promise<unknown>;
  onError: (message: string) => void;
}): RunControls<R> {
  const cancel = async () => {
    const r = props.run();
    if (!r) return;
    try {
      await props.cancel(r.id);
    } catch (e) {
      props.onError(errorSentence(e));
    }
  };

  useCommands(() => [
    {
      id: `${props.screen}:start`,
      title: props.titles.start,
      group: props.group,
      icon: Play,
      shortcut: 'screen-start',
      run: () => void props.start(),
      enabled: () => !props.running() && props.startable(),
    },
    { id: `${props.screen}:cancel`, title: props.titles.cancel, group: props.group, icon: Ban, shortcut: 'screen-cancel', run: () => void cancel(), enabled: props.running },
  ]);

  return {
    started(run) {
      props.setRun(run);
      props.events.follow(run.id);
      // The run's progress stands at the top of the screen: the screen's body scrolls back to it
      // (and nothing around the screen moves).
      document.querySelector(`[data-testid=${props.screen}] .k-page-body`)?.scrollTo({ top: 0 });
    },
    cancel,
  };
}
