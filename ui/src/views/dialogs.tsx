// The page's modal dialogs: a question with its choices, and the place a request is saved into.
// Each takes the focus when it opens, gives it back when it closes, and Escape cancels it.

import { createSignal, For, onCleanup, onMount, Show } from 'solid-js';
import type { AppState, Place, Question, SaveAsRequest } from '../state';

export function Modal(props: { label: string; onCancel: () => void; testId: string; children: unknown }) {
  let box!: HTMLDivElement;
  const before = document.activeElement as HTMLElement | null;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      props.onCancel();
    } else if (e.key === 'Tab') {
      // The focus stays inside the dialog while it is open.
      const items = [...box.querySelectorAll<HTMLElement>('button, input, select, textarea')].filter((x) => !x.hasAttribute('disabled'));
      if (items.length === 0) return;
      const first = items[0]!;
      const last = items[items.length - 1]!;
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  };
  onMount(() => window.addEventListener('keydown', onKey, true));
  onCleanup(() => {
    window.removeEventListener('keydown', onKey, true);
    if (before && document.contains(before)) before.focus();
  });
  return (
    <div class="backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onCancel()}>
      <div class="dialog" role="dialog" aria-modal="true" aria-label={props.label} ref={box} data-testid={props.testId}>
        {props.children as never}
      </div>
    </div>
  );
}

export function QuestionDialog(props: { question: Question }) {
  const q = props.question;
  // The first choice that destroys nothing takes the focus, so Enter never deletes by accident.
  const focusAt = Math.max(0, q.choices.findIndex((c) => !c.danger));
  return (
    <Modal label={q.title} onCancel={() => q.answer(q.cancel)} testId="question">
      <h2>{q.title}</h2>
      <Show when={q.text}>
        <p>{q.text}</p>
      </Show>
      <div class="dialog-actions">
        <For each={q.choices}>
          {(c, i) => (
            <button
              classList={{ danger: !!c.danger }}
              ref={(el) => i() === focusAt && queueMicrotask(() => el.focus())}
              onClick={() => q.answer(c.id)}
              data-testid={`answer-${c.id}`}
            >
              {c.label}
            </button>
          )}
        </For>
      </div>
    </Modal>
  );
}

const NEW_COLLECTION = 'new';

export function SaveAsDialog(props: { state: AppState; request: SaveAsRequest }) {
  const s = props.state;
  const tab = props.request.tab;
  const places = s.places();
  const key = (p: Place) => `${p.collectionId}/${p.parentId ?? ''}`;
  const where = tab.where();
  const here = where ? places.find((p) => p.collectionId === where.collectionId && p.parentId === null) : undefined;
  const [name, setName] = createSignal(tab.draft().name || 'New request');
  const [place, setPlace] = createSignal(places.length === 0 ? NEW_COLLECTION : key(here ?? places[0]!));
  const [collectionName, setCollectionName] = createSignal('');
  const [busy, setBusy] = createSignal(false);
  const cancel = () => props.request.done(false);
  const ready = () => name().trim() !== '' && (place() !== NEW_COLLECTION || collectionName().trim() !== '') && !busy();
  const submit = async () => {
    if (!ready()) return;
    setBusy(true);
    let target = places.find((p) => key(p) === place());
    if (!target) {
      try {
        const view = await s.collections.create(collectionName().trim());
        target = { collectionId: view.collection.id, parentId: null, label: view.collection.name };
      } catch (error) {
        s.fail(error);
        setBusy(false);
        return;
      }
    }
    const saved = await s.saveInto(tab, target, name().trim());
    setBusy(false);
    if (saved) props.request.done(true);
  };
  return (
    <Modal label="Save as" onCancel={cancel} testId="save-as">
      <form
        class="dialog-form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <h2>Save as</h2>
        <label>
          Name
          <input
            value={name()}
            onInput={(e) => setName(e.currentTarget.value)}
            ref={(el) => queueMicrotask(() => (el.focus(), el.select()))}
            data-testid="save-as-name"
          />
        </label>
        <label>
          Save into
          <select value={place()} onChange={(e) => setPlace(e.currentTarget.value)} data-testid="save-as-place">
            <For each={places}>{(p) => <option value={key(p)}>{p.label}</option>}</For>
            <option value={NEW_COLLECTION}>New collection…</option>
          </select>
        </label>
        <Show when={place() === NEW_COLLECTION}>
          <label>
            Collection name
            <input value={collectionName()} onInput={(e) => setCollectionName(e.currentTarget.value)} data-testid="save-as-collection" />
          </label>
        </Show>
        <div class="dialog-actions">
          <button type="submit" class="primary" disabled={!ready()} data-testid="save-as-save">
            Save
          </button>
          <button type="button" onClick={cancel}>
            Cancel
          </button>
        </div>
      </form>
    </Modal>
  );
}
