// CodeMirror for bodies and scripts, a chunk of its own that the page loads the first time an
// editor is shown, so the start of the page neither fetches nor compiles it. Every text
// reaches the page through the editor's document, never as markup.

import { EditorState, Compartment, StateEffect, StateField, type Extension } from '@codemirror/state';
import {
  Decoration,
  EditorView,
  keymap,
  lineNumbers,
  highlightActiveLine,
  drawSelection,
  hoverTooltip,
  ViewPlugin,
  type DecorationSet,
  type ViewUpdate,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { search, searchKeymap, highlightSelectionMatches } from '@codemirror/search';
import { autocompletion, type CompletionContext, type CompletionResult } from '@codemirror/autocomplete';
import { syntaxHighlighting, HighlightStyle, bracketMatching, foldGutter } from '@codemirror/language';
import { tags as t } from '@lezer/highlight';
import { json } from '@codemirror/lang-json';
import { javascript } from '@codemirror/lang-javascript';
import { xml } from '@codemirror/lang-xml';
import { html } from '@codemirror/lang-html';
import { graphql, updateSchema } from 'cm6-graphql';
import { buildClientSchema, type GraphQLSchema, type IntrospectionQuery } from 'graphql';
import { jsonProblem } from '../model/json-check';
import type { EditorHandle, EditorOptions, Language } from './types';
import { completions, factsOf, kindOf, references, type Scope } from '../model/variables';
import { referenceCard } from '../kit/reference_card';

// The colours are the theme's own (styles.css), so both themes stay readable.
const highlightStyle = HighlightStyle.define([
  { tag: [t.keyword, t.controlKeyword, t.definitionKeyword, t.modifier, t.operatorKeyword], color: 'var(--syn-keyword)' },
  { tag: [t.string, t.special(t.string), t.regexp], color: 'var(--syn-string)' },
  { tag: [t.number, t.integer, t.float], color: 'var(--syn-number)' },
  { tag: [t.bool, t.null, t.atom, t.self], color: 'var(--syn-literal)' },
  { tag: [t.propertyName, t.definition(t.propertyName)], color: 'var(--syn-property)' },
  { tag: [t.comment, t.lineComment, t.blockComment, t.docComment, t.meta, t.processingInstruction], color: 'var(--syn-comment)', fontStyle: 'italic' },
  { tag: [t.tagName, t.angleBracket], color: 'var(--syn-tag)' },
  { tag: [t.attributeName], color: 'var(--syn-attribute)' },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: 'var(--syn-function)' },
  { tag: t.invalid, color: 'var(--syn-invalid)' },
]);

const invalidMark = Decoration.mark({ class: 'invalid-json' });

// The first place an edited JSON body stops being JSON, marked to the end of its line.
const jsonMark = StateField.define<DecorationSet>({
  create: (state) => markFor(state),
  update: (marks, tr) => (tr.docChanged ? markFor(tr.state) : marks),
  provide: (f) => EditorView.decorations.from(f),
});

function markFor(state: EditorState): DecorationSet {
  const problem = jsonProblem(state.doc.toString());
  if (!problem) return Decoration.none;
  const line = state.doc.lineAt(problem.offset);
  const to = Math.max(Math.min(line.to, problem.offset + 1), problem.offset);
  if (to === problem.offset) return Decoration.none;
  return Decoration.set([invalidMark.range(problem.offset, to)]);
}

// The scope changed under an unchanged text: the references are marked again.
const rescoped = StateEffect.define<null>();

const varMarks = {
  known: Decoration.mark({ class: 'cm-var-known' }),
  secret: Decoration.mark({ class: 'cm-var-secret' }),
  unknown: Decoration.mark({ class: 'cm-var-unknown' }),
};

// `{{name}}` references marked by kind in the visible lines, what each resolves to on hover, and
// the names in scope offered after "{{".
function variableSupport(scope: () => Scope): Extension {
  const marksFor = (view: EditorView): DecorationSet => {
    const ranges = [];
    const s = scope();
    for (const { from, to } of view.visibleRanges) {
      const text = view.state.doc.sliceString(from, to);
      for (const r of references(text)) ranges.push(varMarks[kindOf(r.name, s)].range(from + r.start, from + r.end));
    }
    return Decoration.set(ranges, true);
  };
  const marks = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = marksFor(view);
      }
      update(u: ViewUpdate) {
        if (u.docChanged || u.viewportChanged || u.transactions.some((tr) => tr.effects.some((e) => e.is(rescoped)))) {
          this.decorations = marksFor(u.view);
        }
      }
    },
    { decorations: (p) => p.decorations },
  );
  const hover = hoverTooltip((view, pos) => {
    const line = view.state.doc.lineAt(pos);
    const found = references(line.text).find((r) => line.from + r.start <= pos && pos <= line.from + r.end);
    if (!found) return null;
    return {
      pos: line.from + found.start,
      end: line.from + found.end,
      above: true,
      create: () => {
        const dom = document.createElement('div');
        dom.className = 'cm-var-tip';
        dom.append(referenceCard(factsOf(found.name, scope())));
        return { dom };
      },
    };
  });
  const source = (context: CompletionContext): CompletionResult | null => {
    const typed = context.matchBefore(/\{\{[^{}]*/);
    if (!typed) return null;
    const closed = context.state.doc.sliceString(context.pos, context.pos + 2) === '}}';
    return {
      from: typed.from + 2,
      options: completions(typed.text.slice(2), scope(), 50).map((k) => ({
        label: k.name,
        detail: k.secret ? 'secret' : (k.value ?? ''),
        apply: closed ? k.name : `${k.name}}}`,
      })),
      validFor: /^[^{}]*$/,
    };
  };
  return [marks, hover, autocompletion({ override: [source], activateOnTyping: true })];
}

// A schema the editor can use from an introspection answer; none when the answer cannot build one
// (the editor then still highlights, without completion).
function clientSchema(data: unknown): GraphQLSchema | undefined {
  if (typeof data !== 'object' || data === null || !('__schema' in data)) return undefined;
  try {
    return buildClientSchema(data as IntrospectionQuery);
  } catch {
    return undefined;
  }
}

function language(lang: Language, schema?: GraphQLSchema): Extension {
  switch (lang) {
    case 'graphql':
      // The language offers its completions as language data, which only an autocompletion
      // extension asks for.
      return [graphql(schema), autocompletion({ activateOnTyping: true })];
    case 'json':
      return json();
    case 'javascript':
      return javascript();
    case 'xml':
      return xml();
    case 'html':
      return html();
    default:
      return [];
  }
}

const hitMark = Decoration.mark({ class: 'cm-hit' });
const currentHitMark = Decoration.mark({ class: 'cm-hit cm-hit-current' });
const setHits = StateEffect.define<DecorationSet>();
// The places a search of the page found, kept apart from CodeMirror's own search panel.
const hitMarks = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update: (marks, tr) => {
    for (const e of tr.effects) if (e.is(setHits)) return e.value;
    return tr.docChanged ? Decoration.none : marks;
  },
  provide: (f) => EditorView.decorations.from(f),
});

function hitsOf(text: string, query: string): number[] {
  const found: number[] = [];
  if (query === '') return found;
  const hay = text.toLowerCase();
  const needle = query.toLowerCase();
  for (let at = hay.indexOf(needle); at >= 0 && found.length < 10_000; at = hay.indexOf(needle, at + needle.length)) found.push(at);
  return found;
}

export function createEditor(o: EditorOptions): EditorHandle {
  const lang = new Compartment();
  const check = new Compartment();
  let checking = o.checkJson;
  let current = o.language;
  let schema = clientSchema(o.schema);
  const recheck = (state: EditorState) => {
    const found = checking ? jsonProblem(state.doc.toString()) : null;
    if (!found) return o.onProblem(null);
    const line = state.doc.lineAt(found.offset);
    o.onProblem({ message: found.message, line: line.number, column: found.offset - line.from + 1 });
  };
  const view = new EditorView({
    parent: o.parent,
    state: EditorState.create({
      doc: o.doc,
      extensions: [
        lineNumbers(),
        foldGutter(),
        drawSelection(),
        highlightActiveLine(),
        bracketMatching(),
        history(),
        search({ top: true }),
        hitMarks,
        highlightSelectionMatches(),
        // Tab indents in an editable editor; Escape then Tab moves the focus on, as CodeMirror
        // has it, so the keyboard is never trapped.
        keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, ...(o.readOnly ? [] : [indentWithTab])]),
        syntaxHighlighting(highlightStyle),
        check.of(o.checkJson ? jsonMark : []),
        o.variables ? variableSupport(o.variables) : [],
        lang.of(language(o.language, schema)),
        EditorState.readOnly.of(o.readOnly),
        EditorView.editable.of(!o.readOnly),
        // A read-only text still takes the focus, so the keyboard can scroll and select it.
        EditorView.contentAttributes.of({ 'aria-label': o.label ?? (o.readOnly ? 'Text' : 'Text to edit'), ...(o.readOnly ? { tabindex: '0' } : {}) }),
        EditorView.updateListener.of((update) => {
          if (update.docChanged && o.onChange) o.onChange(update.state.doc.toString());
          if (update.docChanged) recheck(update.state);
        }),
      ],
    }),
  });
  recheck(view.state);
  return {
    setText(text) {
      if (view.state.doc.toString() !== text) view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
    },
    setLanguage(l) {
      current = l;
      view.dispatch({ effects: lang.reconfigure(language(l, schema)) });
    },
    setSchema(data) {
      schema = clientSchema(data);
      if (current === 'graphql') updateSchema(view, schema);
    },
    setCheckJson(on) {
      checking = on;
      view.dispatch({ effects: check.reconfigure(on ? jsonMark : []) });
      recheck(view.state);
    },
    rescope() {
      view.dispatch({ effects: rescoped.of(null) });
    },
    mark(query, current) {
      const hits = hitsOf(view.state.doc.toString(), query);
      const marks = Decoration.set(hits.map((at, i) => (i === current ? currentHitMark : hitMark).range(at, at + query.length)));
      const at = hits[current];
      view.dispatch({ effects: [setHits.of(marks), ...(at === undefined ? [] : [EditorView.scrollIntoView(at, { y: 'center' })])] });
      return hits.length;
    },
    destroy() {
      view.destroy();
    },
  };
}
