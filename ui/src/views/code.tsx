// CodeMirror for bodies and scripts. Every text reaches the page through the editor's document,
// never as markup.

import { EditorState, Compartment, type Extension } from '@codemirror/state';
import { EditorView, keymap, lineNumbers, highlightActiveLine, drawSelection } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { search, searchKeymap, highlightSelectionMatches } from '@codemirror/search';
import { syntaxHighlighting, defaultHighlightStyle, bracketMatching, foldGutter } from '@codemirror/language';
import { json } from '@codemirror/lang-json';
import { javascript } from '@codemirror/lang-javascript';
import { xml } from '@codemirror/lang-xml';
import { createEffect, onCleanup, onMount } from 'solid-js';

export type Language = 'json' | 'javascript' | 'xml' | 'text';

function language(lang: Language): Extension {
  switch (lang) {
    case 'json':
      return json();
    case 'javascript':
      return javascript();
    case 'xml':
      return xml();
    default:
      return [];
  }
}

export interface CodeProps {
  value: string;
  language: Language;
  readOnly?: boolean;
  onChange?: (text: string) => void;
  testId?: string;
  class?: string;
}

export function Code(props: CodeProps) {
  let host!: HTMLDivElement;
  let view: EditorView | undefined;
  const lang = new Compartment();
  const readOnly = new Compartment();

  onMount(() => {
    view = new EditorView({
      parent: host,
      state: EditorState.create({
        doc: props.value,
        extensions: [
          lineNumbers(),
          foldGutter(),
          drawSelection(),
          highlightActiveLine(),
          bracketMatching(),
          history(),
          search({ top: true }),
          highlightSelectionMatches(),
          syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
          keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap]),
          lang.of(language(props.language)),
          readOnly.of([EditorState.readOnly.of(!!props.readOnly), EditorView.editable.of(!props.readOnly)]),
          EditorView.updateListener.of((update) => {
            if (update.docChanged && props.onChange) props.onChange(update.state.doc.toString());
          }),
        ],
      }),
    });
  });

  createEffect(() => {
    const text = props.value;
    if (view && view.state.doc.toString() !== text) {
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
    }
  });
  createEffect(() => {
    const l = props.language;
    view?.dispatch({ effects: lang.reconfigure(language(l)) });
  });
  onCleanup(() => view?.destroy());

  return <div ref={host} class={`code ${props.class ?? ''}`} data-testid={props.testId} />;
}
