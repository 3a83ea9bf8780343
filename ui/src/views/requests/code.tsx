// An editor for bodies and scripts. The editor itself is loaded on the first one shown (see
// editor-kit/load.ts); until then the box stays empty and nothing typed is lost, as there is
// nothing to type into.

import { createEffect, createSignal, onCleanup, onMount, Show } from 'solid-js';
import { loadEditorKit } from '../../editor-kit/load';
import type { EditorHandle, Language, Problem } from '../../editor-kit/types';
import type { Scope } from '../../model/variables';

export type { Language } from '../../editor-kit/types';

export interface CodeProps {
  value: string;
  language: Language;
  readOnly?: boolean;
  // The accessible name of the editor's text.
  label?: string;
  onChange?: (text: string) => void;
  testId?: string;
  class?: string;
  // Marks where the text stops being JSON, with the reason below the editor.
  checkJson?: boolean;
  // The variables the text's references resolve in, for an editable request text.
  variables?: () => Scope;
  // For GraphQL: the introspection answer the query completes against.
  schema?: unknown;
  // Every place the text holds the query is marked, the current one apart; `onHits` hears how many.
  find?: { query: string; current: number };
  onHits?: (count: number) => void;
}

export function Code(props: CodeProps) {
  let host!: HTMLDivElement;
  const [editor, setEditor] = createSignal<EditorHandle | null>(null);
  const [problem, setProblem] = createSignal<Problem | null>(null);
  const [failed, setFailed] = createSignal(false);
  let gone = false;

  onMount(() => {
    loadEditorKit().then(
      (kit) => {
        if (gone) return;
        setEditor(
          kit.createEditor({
            parent: host,
            doc: props.value,
            language: props.language,
            readOnly: !!props.readOnly,
            label: props.label,
            checkJson: !!props.checkJson,
            variables: props.variables,
            schema: props.schema,
            onChange: (text) => props.onChange?.(text),
            onProblem: setProblem,
          }),
        );
      },
      () => setFailed(true),
    );
  });

  createEffect(() => {
    const text = props.value;
    editor()?.setText(text);
  });
  createEffect(() => {
    const l = props.language;
    editor()?.setLanguage(l);
  });
  createEffect(() => {
    const on = !!props.checkJson;
    editor()?.setCheckJson(on);
  });
  createEffect(() => {
    const schema = props.schema;
    editor()?.setSchema(schema);
  });
  createEffect(() => {
    if (!props.variables) return;
    props.variables();
    editor()?.rescope();
  });
  createEffect(() => {
    const find = props.find;
    props.value;
    const e = editor();
    if (!e || !find) return;
    props.onHits?.(e.mark(find.query, find.current));
  });
  onCleanup(() => {
    gone = true;
    editor()?.destroy();
  });

  return (
    <>
      <div ref={host} class={`code ${props.class ?? ''}`} data-testid={props.testId} />
      <Show when={failed()}>
        <p class="field-error">The editor could not be loaded.</p>
      </Show>
      <Show when={problem()}>
        {(p) => (
          <p class="json-error" role="status" data-testid="json-error">
            Not valid JSON at line {p().line}, column {p().column}: {p().message}
          </p>
        )}
      </Show>
    </>
  );
}
