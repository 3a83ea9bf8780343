// The page's modal dialogs: a question with its choices, and the place a request is saved into.
// Each takes the focus when it opens, gives it back when it closes, and Escape cancels it.

import { createSignal, Show, type JSX } from 'solid-js';
import { Button, Dialog, Select, TextField } from '../../kit';
import type { AppState, Place, Question, SaveAsRequest } from '../../state';

// A dialog whose content draws its own heading and buttons.
export function Modal(props: { label: string; onCancel: () => void; testId: string; children: JSX.Element }) {
  return (
    <Dialog open onClose={props.onCancel} title={props.label} titleHidden closeButton={false} testId={props.testId}>
      {props.children}
    </Dialog>
  );
}

export function QuestionDialog(props: { question: Question }) {
  const q = props.question;
  // The first choice that destroys nothing takes the focus, so Enter never deletes by accident.
  const focusAt = Math.max(0, q.choices.findIndex((c) => !c.danger));
  let focused: HTMLButtonElement | undefined;
  return (
    <Dialog
      open
      onClose={() => q.answer(q.cancel)}
      initialFocus={() => focused}
      title={q.title}
      description={q.text || undefined}
      size="sm"
      closeButton={false}
      testId="question"
      footer={q.choices.map((c, i) => (
        <Button
          variant={c.danger ? 'danger' : i === focusAt ? 'primary' : 'secondary'}
          ref={(el: HTMLButtonElement) => i === focusAt && (focused = el)}
          onClick={() => q.answer(c.id)}
          testId={`answer-${c.id}`}
        >
          {c.label}
        </Button>
      ))}
    />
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
  const options = () => [...places.map((p) => ({ value: key(p), label: p.label })), { value: NEW_COLLECTION, label: 'New collection…' }];
  return (
    <Dialog
      open
      onClose={cancel}
      title="Save as"
      description="Choose a name and the collection or folder the request goes into."
      testId="save-as"
      footer={
        <>
          <Button onClick={cancel}>Cancel</Button>
          <Button variant="primary" disabled={!ready()} busy={busy()} onClick={() => void submit()} testId="save-as-save">
            Save
          </Button>
        </>
      }
    >
      <form
        class="v-form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <TextField
          label="Name"
          value={name()}
          onInput={setName}
          onEnter={() => void submit()}
          ref={(el) => queueMicrotask(() => (el.focus(), (el as HTMLInputElement).select()))}
          testId="save-as-name"
        />
        <Select label="Save into" options={options()} value={place()} onChange={setPlace} testId="save-as-place" />
        <Show when={place() === NEW_COLLECTION}>
          <TextField label="Collection name" value={collectionName()} onInput={setCollectionName} onEnter={() => void submit()} testId="save-as-collection" />
        </Show>
      </form>
    </Dialog>
  );
}
