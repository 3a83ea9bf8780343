// What the page asks of the editor chunk it loads when the first editor is shown; types only,
// so the first view's script holds none of the editor.

import type { Scope } from '../model/variables';

export type Language = 'json' | 'javascript' | 'xml' | 'html' | 'graphql' | 'text';

export interface Problem {
  message: string;
  line: number;
  column: number;
}

export interface EditorOptions {
  parent: HTMLElement;
  doc: string;
  language: Language;
  readOnly: boolean;
  // The editor's accessible name ("Request body"), read by screen readers for its text area.
  label?: string;
  // Marks where the text stops being JSON; the problem goes to `onProblem`.
  checkJson: boolean;
  // The variables the text's references resolve in, for an editable request text.
  variables?: () => Scope;
  // For GraphQL: the "data" of an introspection answer (holding "__schema"), whose fields,
  // arguments and types the editor completes and checks against.
  schema?: unknown;
  onChange?: (text: string) => void;
  onProblem: (problem: Problem | null) => void;
}

export interface EditorHandle {
  setText(text: string): void;
  setLanguage(language: Language): void;
  setCheckJson(on: boolean): void;
  // A new introspection answer, or none; a schema that cannot be read leaves the editor without.
  setSchema(schema: unknown): void;
  // The scope changed under an unchanged text: its references are marked again.
  rescope(): void;
  // Marks every place the text holds `query` (any case), the `current`-th one apart and scrolled
  // to; gives back how many there are. An empty query takes the marks away.
  mark(query: string, current: number): number;
  destroy(): void;
}

export interface EditorKit {
  createEditor(options: EditorOptions): EditorHandle;
}
