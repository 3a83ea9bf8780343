// What the page shows at start while the secret file is locked: its passphrase asked for (or
// chosen, when the file is not there yet), the core's refusals as text, and starting over for a
// lost passphrase, which names where the old file went before the App opens.

import { createSignal, Show } from 'solid-js';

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
    <form
      class="gate"
      data-testid="secret-gate"
      onSubmit={(e) => {
        e.preventDefault();
        if (mismatch() || pass() === '') return;
        setStale(false);
        if (startingOver()) props.onStartOver(pass());
        else props.onUnlock(pass());
      }}
    >
      <h1>{title()}</h1>
      <Show when={startingOver()}>
        <p data-testid="start-over-warning">
          The secret file is moved aside and a new, empty one is started under the passphrase you choose now. The secrets in the old file stay
          locked in it.
        </p>
      </Show>
      <input
        type="password"
        placeholder={startingOver() ? 'New passphrase' : 'Passphrase'}
        value={pass()}
        onInput={(e) => setPass(e.currentTarget.value)}
        data-testid="gate-passphrase"
        autofocus
      />
      <Show when={choosing()}>
        <input
          type="password"
          placeholder="Confirm passphrase"
          value={confirm()}
          onInput={(e) => setConfirm(e.currentTarget.value)}
          data-testid="gate-confirm"
        />
      </Show>
      <Show when={props.phase.error && !stale()}>
        <p class="field-error" role="alert" data-testid="gate-error">
          {props.phase.error}
        </p>
      </Show>
      <Show when={mismatch() && confirm() !== ''}>
        <p class="field-error">The passphrases differ.</p>
      </Show>
      <button type="submit" disabled={pass() === '' || mismatch()} data-testid="gate-submit">
        {startingOver() ? 'Start over' : 'Unlock'}
      </button>
      <Show when={!props.phase.unset}>
        <button
          type="button"
          class="link"
          data-testid="gate-start-over"
          onClick={() => {
            setStartingOver(!startingOver());
            setStale(true);
            setPass('');
            setConfirm('');
          }}
        >
          {startingOver() ? 'Back to unlocking' : 'Forgot the passphrase? Start over'}
        </button>
      </Show>
    </form>
  );
}

// After starting over: where the old file went, before the App opens.
export function MovedAside(props: { path: string; onContinue: () => void }) {
  return (
    <div class="gate" data-testid="secret-moved">
      <h1>A new secret file is ready</h1>
      <p>
        Your old secret file was moved to <code data-testid="secret-moved-path">{props.path}</code>. It stays there untouched; Quenlade no
        longer reads it.
      </p>
      <button type="button" onClick={() => props.onContinue()} data-testid="secret-moved-continue">
        Continue
      </button>
    </div>
  );
}
