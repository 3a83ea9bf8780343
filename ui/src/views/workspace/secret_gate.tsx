// What the page shows at start while the secret file is locked: its passphrase asked for (or
// chosen, when the file is not there yet), the core's refusals as text, and starting over for a
// lost passphrase, which names where the old file went before the App opens.

import Lock from 'lucide-solid/icons/lock';
import { createSignal, Show } from 'solid-js';
import { Button, InlineError, TextField } from '../../kit';
import './frame_views.css';

export interface GateState {
  unset: boolean;
  error: string | null;
}

export function PassphraseGate(props: {
  phase: GateState;
  onUnlock: (passphrase: string) => void;
  onStartOver: (passphrase: string) => void;
}) {
  const [pass, setPass] = createSignal('');
  const [confirm, setConfirm] = createSignal('');
  const [startingOver, setStartingOver] = createSignal(false);
  // A refusal belongs to the attempt that got it: switching between unlocking and starting over
  // hides it until the next attempt.
  const [stale, setStale] = createSignal(false);
  // A new passphrase is typed twice: when choosing one and when starting over.
  const choosing = () => props.phase.unset || startingOver();
  const mismatch = () => choosing() && pass() !== confirm();
  const title = () =>
    startingOver() ? 'Start over with an empty secret file' : props.phase.unset ? 'Choose a passphrase for your secrets' : 'Unlock your secrets';
  return (
    <div class="v-gate-page">
      <form
        class="gate v-gate"
        data-testid="secret-gate"
        onSubmit={(e) => {
          e.preventDefault();
          if (mismatch() || pass() === '') return;
          setStale(false);
          if (startingOver()) props.onStartOver(pass());
          else props.onUnlock(pass());
        }}
      >
        <span class="v-gate-icon" aria-hidden="true">
          <Lock size={22} stroke-width={1.75} />
        </span>
        <h1 class="v-gate-title">{title()}</h1>
        <Show
          when={startingOver()}
          fallback={
            <p class="v-gate-text">
              {props.phase.unset
                ? 'Your secrets are kept in a file of their own, locked with a passphrase you choose now. Quenlade asks for it each time it starts.'
                : 'Your secrets are kept in a file locked with your passphrase.'}
            </p>
          }
        >
          <p class="v-gate-text" data-testid="start-over-warning">
            The secret file is moved aside and a new, empty one is started under the passphrase you choose now. The secrets in the old file stay
            locked in it.
          </p>
        </Show>
        <TextField
          label={startingOver() ? 'New passphrase' : 'Passphrase'}
          type="password"
          value={pass()}
          onInput={setPass}
          autofocus
          testId="gate-passphrase"
        />
        <Show when={choosing()}>
          <TextField
            label="Confirm passphrase"
            type="password"
            value={confirm()}
            onInput={setConfirm}
            error={mismatch() && confirm() !== '' ? 'The passphrases differ.' : null}
            testId="gate-confirm"
          />
        </Show>
        <Show when={props.phase.error && !stale()}>
          <InlineError testId="gate-error">{props.phase.error}</InlineError>
        </Show>
        <Button type="submit" variant="primary" disabled={pass() === '' || mismatch()} testId="gate-submit" class="v-gate-submit">
          {startingOver() ? 'Start over' : 'Unlock'}
        </Button>
        <Show when={!props.phase.unset}>
          <Button
            variant="quiet"
            testId="gate-start-over"
            onClick={() => {
              setStartingOver(!startingOver());
              setStale(true);
              setPass('');
              setConfirm('');
            }}
          >
            {startingOver() ? 'Back to unlocking' : 'Forgot the passphrase? Start over'}
          </Button>
        </Show>
      </form>
    </div>
  );
}

// After starting over: where the old file went, before the App opens.
export function MovedAside(props: { path: string; onContinue: () => void }) {
  return (
    <div class="v-gate-page">
      <div class="gate v-gate" data-testid="secret-moved">
        <span class="v-gate-icon" aria-hidden="true">
          <Lock size={22} stroke-width={1.75} />
        </span>
        <h1 class="v-gate-title">A new secret file is ready</h1>
        <p class="v-gate-text">
          Your old secret file was moved to <code data-testid="secret-moved-path">{props.path}</code>. It stays there untouched; Quenlade no
          longer reads it.
        </p>
        <Button variant="primary" onClick={() => props.onContinue()} testId="secret-moved-continue" class="v-gate-submit">
          Continue
        </Button>
      </div>
    </div>
  );
}
