// The activity rail down the window's left edge: one button a screen, icon over label, the
// current one marked. Choosing the current screen again goes back to the requests.

import { For } from 'solid-js';
import { Tooltip } from '../kit';
import { SCREENS, type ScreenId, type ScreenInfo } from './screens';
import './frame.css';

// `drawn` false draws the rail without its buttons: the first view draws them in a task of their
// own, after the frame's outline.
export function Rail(props: { current: ScreenId; drawn: boolean; onChoose: (id: ScreenId) => void }) {
  const item = (s: ScreenInfo) => (
    <Tooltip text={s.name} placement="right">
      <button
        type="button"
        class="f-rail-item"
        aria-current={props.current === s.id ? 'page' : undefined}
        aria-label={s.name === s.label ? undefined : `${s.label}: ${s.name}`}
        data-testid={s.testId}
        onClick={() => props.onChoose(s.id)}
      >
        <s.icon size={18} stroke-width={1.75} aria-hidden="true" />
        <span class="f-rail-label">{s.label}</span>
      </button>
    </Tooltip>
  );
  return (
    <nav class="f-rail" aria-label="Screens" data-testid="rail">
      <div class="f-rail-group">
        <For each={props.drawn ? SCREENS.filter((s) => s.place === 'top') : []}>{item}</For>
      </div>
      <div class="f-rail-group f-rail-bottom">
        <For each={props.drawn ? SCREENS.filter((s) => s.place === 'bottom') : []}>{item}</For>
      </div>
    </nav>
  );
}
