// The card a `{{variable}}` shows under the pointer, built as a plain element so that a field and
// a code editor's tooltip show the same one.

import './reference_card.css';

export interface ReferenceCardFacts {
  reference: string;
  state: string;
  tone: 'good' | 'accent' | 'bad';
  value: string | null;
  masked: boolean;
  scope: string | null;
  note: string | null;
}

export function referenceCard(f: ReferenceCardFacts): HTMLElement {
  const el = (tag: string, cls: string, text?: string) => {
    const e = document.createElement(tag);
    e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const card = el('div', 'k-ref-card');
  card.dataset.testid = 'var-card';
  const head = el('div', 'k-ref-card-head');
  head.append(el('code', 'k-ref-card-name', f.reference), el('span', `k-ref-card-state k-ref-card-${f.tone}`, f.state));
  card.append(head);
  const facts = el('dl', 'k-ref-card-facts');
  if (f.value !== null) {
    const value = el('dd', `k-ref-card-value${f.masked ? ' k-ref-card-masked' : ''}`, f.value === '' ? '(empty)' : f.value);
    value.dataset.testid = 'var-card-value';
    if (f.masked) value.setAttribute('aria-label', 'hidden');
    facts.append(el('dt', '', 'Value'), value);
  }
  if (f.scope !== null) {
    const scope = el('dd', '', f.scope);
    scope.dataset.testid = 'var-card-scope';
    facts.append(el('dt', '', 'Scope'), scope);
  }
  if (facts.childElementCount > 0) card.append(facts);
  if (f.note) card.append(el('p', 'k-ref-card-note', f.note));
  return card;
}
