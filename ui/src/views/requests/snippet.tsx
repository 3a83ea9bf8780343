// The request as code: the languages its protocol has, values inlined or left as references
// (secrets always stay references), the notes on what the snippet cannot carry, and Copy.

import Copy from 'lucide-solid/icons/copy';
import { createEffect, createMemo, createSignal, For, on, Show } from 'solid-js';
import { Button, Checkbox, InlineError, Select } from '../../kit';
import './snippet.css';
import { errorSentence } from '../../model/format';
import { sendArgs } from '../../model/request';
import { kindOf } from '../../model/session';
import type { AppState, RequestTab } from '../../state';

interface Language {
  id: string;
  label: string;
}

export function SnippetPanel(props: { state: AppState; tab: RequestTab }) {
  const s = props.state;
  const [languages, setLanguages] = createSignal<Language[]>([]);
  const [language, setLanguage] = createSignal('curl');
  const [inline, setInline] = createSignal(false);
  const [text, setText] = createSignal('');
  const [notes, setNotes] = createSignal<string[]>([]);
  const [error, setError] = createSignal<string | null>(null);
  const [copied, setCopied] = createSignal(false);

  const protocolKind = () => {
    const kind = kindOf(props.tab.draft().protocol);
    if (kind !== 'other') return kind === 'http' ? null : kind;
    const tag = (props.tab.draft().protocol as { protocol?: string } | null)?.protocol;
    return typeof tag === 'string' ? tag : null;
  };
  createEffect(
    on(protocolKind, async (protocol) => {
      try {
        const list = await s.client.call<Language[]>('snippet_languages', { protocol });
        setLanguages(list);
        if (!list.some((l) => l.id === language())) setLanguage(list[0]?.id ?? 'curl');
      } catch (e) {
        setError(errorSentence(e, 'write the request as code'));
      }
    }),
  );
  createEffect(
    on([language, inline, () => props.tab.draft(), languages], async () => {
      if (languages().length === 0) return;
      const args = sendArgs(props.tab.draft(), props.tab.where(), '00000000-0000-4000-8000-000000000000');
      try {
        const got = await s.client.call<{ text: string; notes: string[] }>('snippet', {
          collection_id: args.collection_id,
          request_id: args.request_id,
          request: args.request,
          auth: args.auth,
          protocol: args.protocol,
          language: language(),
          inline: inline(),
        });
        setText(got.text);
        setNotes(got.notes);
        setError(null);
      } catch (e) {
        setText('');
        setNotes([]);
        setError(errorSentence(e, 'write the request as code'));
      }
    }),
  );
  const languageOptions = createMemo(() => languages().map((l) => ({ value: l.id, label: l.label })));
  const copy = async () => {
    await navigator.clipboard.writeText(text());
    setCopied(true);
    setTimeout(() => setCopied(false), 1500);
  };
  return (
    <div class="snippet" data-testid="snippet-panel">
      <div class="snippet-bar">
        <Select
          label="Language"
          labelHidden
          size="sm"
          options={languageOptions()}
          value={languages().some((l) => l.id === language()) ? language() : null}
          onChange={(id) => id !== language() && setLanguage(id)}
          testId="snippet-language"
        />
        <Checkbox label="Write variable values in" description="Secrets always stay references." checked={inline()} onChange={setInline} testId="snippet-inline" />
        <Button size="sm" icon={Copy} disabled={text() === ''} onClick={() => void copy()} testId="snippet-copy">
          {copied() ? 'Copied' : 'Copy'}
        </Button>
      </div>
      <Show when={error()}>
        <InlineError class="snippet-error" testId="snippet-error">{error()}</InlineError>
      </Show>
      <pre class="snippet-code" tabindex="0" aria-label="The request as code" data-testid="snippet-text">{text()}</pre>
      <Show when={notes().length > 0}>
        <ul class="snippet-notes" data-testid="snippet-notes">
          <For each={notes()}>{(n) => <li>{n}</li>}</For>
        </ul>
      </Show>
    </div>
  );
}
