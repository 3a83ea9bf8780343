// The hint of a tooltip, drawn by the kit itself: a control with one costs a few handlers and
// nothing else until the pointer rests on it or the keyboard reaches it. (A library tooltip made
// its positioning machinery for every control as it was drawn: the rail's and the header's alone
// took a third of the first view's work.) It opens after a rest of the pointer, at once on a
// keyboard focus and at once when another hint closed a moment ago; it closes when the pointer
// leaves or presses, the focus goes, Escape is pressed or the page scrolls.

import { createSignal, createUniqueId, onCleanup, Show, type JSX } from 'solid-js';
import { Portal } from 'solid-js/web';
import './tooltip.css';

export type HintPlacement = 'top' | 'bottom' | 'left' | 'right';

const OPEN_DELAY_MS = 450;
// Moving from one control to the next within this time shows the next hint without the delay.
const WARM_MS = 300;
const GUTTER = 6;
const EDGE = 8;
let lastClosed = -Infinity;

export interface HintHandlers {
  onPointerEnter: (e: PointerEvent) => void;
  onPointerLeave: () => void;
  onPointerDown: () => void;
  onFocus: (e: FocusEvent) => void;
  onBlur: () => void;
  onKeyDown: (e: KeyboardEvent) => void;
}

export interface Hint {
  handlers: HintHandlers;
  // The hint's id while it is shown, for the control's aria-describedby.
  describedBy: () => string | undefined;
  view: JSX.Element;
}

// Where the hint goes beside `anchor`: on the side asked for, or the opposite one when that side
// has no room, and moved along the side to stay inside the window.
export function place(anchor: DOMRect, size: { width: number; height: number }, placement: HintPlacement, view: { width: number; height: number }) {
  const vertical = placement === 'top' || placement === 'bottom';
  let side = placement;
  if (placement === 'bottom' && anchor.bottom + GUTTER + size.height > view.height - EDGE && anchor.top - GUTTER - size.height >= EDGE) side = 'top';
  else if (placement === 'top' && anchor.top - GUTTER - size.height < EDGE && anchor.bottom + GUTTER + size.height <= view.height - EDGE) side = 'bottom';
  else if (placement === 'right' && anchor.right + GUTTER + size.width > view.width - EDGE && anchor.left - GUTTER - size.width >= EDGE) side = 'left';
  else if (placement === 'left' && anchor.left - GUTTER - size.width < EDGE && anchor.right + GUTTER + size.width <= view.width - EDGE) side = 'right';
  const clamp = (v: number, size: number, room: number) => Math.max(EDGE, Math.min(v, room - EDGE - size));
  if (vertical) {
    const left = clamp(anchor.left + anchor.width / 2 - size.width / 2, size.width, view.width);
    return { left, top: side === 'top' ? anchor.top - GUTTER - size.height : anchor.bottom + GUTTER, side };
  }
  const top = clamp(anchor.top + anchor.height / 2 - size.height / 2, size.height, view.height);
  return { left: side === 'left' ? anchor.left - GUTTER - size.width : anchor.right + GUTTER, top, side };
}

export function createHint(props: { text: () => string; shortcut?: () => string | undefined; placement?: () => HintPlacement | undefined }): Hint {
  const id = createUniqueId();
  const [anchor, setAnchor] = createSignal<HTMLElement | null>(null);
  let timer: ReturnType<typeof setTimeout> | undefined;
  // A press on the control keeps its hint away until the pointer leaves it.
  let pressed = false;
  const onScroll = () => close();
  const open = (el: HTMLElement) => {
    clearTimeout(timer);
    timer = undefined;
    if (anchor() === el) return;
    setAnchor(el);
    window.addEventListener('scroll', onScroll, { capture: true, passive: true });
  };
  const close = () => {
    clearTimeout(timer);
    timer = undefined;
    if (anchor() === null) return;
    setAnchor(null);
    lastClosed = performance.now();
    window.removeEventListener('scroll', onScroll, { capture: true });
  };
  onCleanup(close);
  const handlers: HintHandlers = {
    onPointerEnter: (e) => {
      if (e.pointerType === 'touch' || pressed) return;
      const el = e.currentTarget as HTMLElement;
      if (performance.now() - lastClosed < WARM_MS) return open(el);
      clearTimeout(timer);
      timer = setTimeout(() => open(el), OPEN_DELAY_MS);
    },
    onPointerLeave: () => {
      pressed = false;
      close();
    },
    onPointerDown: () => {
      pressed = true;
      close();
    },
    onFocus: (e) => {
      const el = e.currentTarget as HTMLElement;
      // A focus from the keyboard, not the one a click gives.
      if (!pressed && el.matches(':focus-visible, :has(:focus-visible)')) open(el);
    },
    onBlur: () => close(),
    onKeyDown: (e) => {
      if (e.key === 'Escape' && anchor() !== null) {
        close();
        e.stopPropagation();
      }
    },
  };
  const view = (
    <Show when={anchor()}>
      {(el) => (
        <Portal>
          <div
            id={id}
            role="tooltip"
            class="k-tooltip"
            style={{ position: 'fixed', left: '0px', top: '0px', visibility: 'hidden' }}
            ref={(tip) =>
              requestAnimationFrame(() => {
                const at = place(el().getBoundingClientRect(), tip.getBoundingClientRect(), props.placement?.() ?? 'bottom', { width: window.innerWidth, height: window.innerHeight });
                tip.style.left = `${Math.round(at.left)}px`;
                tip.style.top = `${Math.round(at.top)}px`;
                tip.dataset.placement = at.side;
                tip.style.visibility = '';
              })
            }
          >
            {props.text()}
            <Show when={props.shortcut?.()}>
              <kbd class="k-tooltip-kbd">{props.shortcut!()}</kbd>
            </Show>
          </div>
        </Portal>
      )}
    </Show>
  );
  return { handlers, describedBy: () => (anchor() ? id : undefined), view };
}
