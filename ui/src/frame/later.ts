// Views the first view does not draw (the screens, the tabs' bodies, the dialogs) come in chunks
// of their own, fetched the first time one is drawn; until it has arrived the view draws nothing
// in its place. Once the first view is on screen the page fetches the ones a click is likely to
// need, so opening them waits on no fetch.

import { lazy, type Component } from 'solid-js';

export { afterFrame } from '../kit/after_frame';

type Later<P extends Record<string, unknown>> = Component<P> & { preload: () => Promise<unknown> };

// `pick` names the component in the module `load` fetches.
export function later<M, P extends Record<string, unknown>>(load: () => Promise<M>, pick: (module: M) => Component<P>): Later<P> {
  return lazy(() => load().then((module) => ({ default: pick(module) }))) as unknown as Later<P>;
}

// Fetched in the page's idle time after the first view, one after another, so none of them
// competes with what the user does first; a failed fetch is tried again when the view is drawn.
// `then` runs in idle time once they are all fetched.
export function fetchWhenIdle(views: { preload: () => Promise<unknown> }[], then?: () => void): void {
  const idle = whenIdle;
  const next = (at: number) => {
    if (at >= views.length) return then && idle(then);
    idle(() => void views[at]!.preload().catch(() => undefined).finally(() => next(at + 1)));
  };
  next(0);
}

// `run` in the page's idle time, at the latest two seconds from now.
export function whenIdle(run: () => void): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 50);
}

