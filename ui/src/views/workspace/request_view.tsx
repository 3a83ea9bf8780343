// A request's tab, in a chunk of its own that the first view does not load.

import { createSignal, onCleanup, onMount, Show } from 'solid-js';
import { SplitPane } from '../../kit';
import { setLayout } from '../../layout';
import type { AppState, RequestTab } from '../../state';
import { RequestBar, RequestEditor } from '../requests/editor';
import { ResponseViewer } from '../responses/response';

// A request's tab: its bar across the top, then its editor beside its response, or above it where
// the tabs are narrow.
export function RequestView(props: { state: AppState; tab: RequestTab; stacked: boolean }) {
  const [code, setCode] = createSignal(false);
  // A tab opened shows its bar (the name, the method and the address) in the frame of the click,
  // and its panes and its response in a task after that frame: drawn and laid out with the bar,
  // they held the click's frame past 50 ms.
  const [whole, setWhole] = createSignal(false);
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  onMount(() => {
    frame = requestAnimationFrame(() => (timer = setTimeout(() => setWhole(true), 0)));
  });
  onCleanup(() => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  });
  // Made once for the tab: a turn of the split (the window crossed the layout's break) moves
  // these into the new split as they are, with their panes, searches and undo history.
  const editor = (
    <Show when={whole()}>
      <RequestEditor state={props.state} tab={props.tab} code={code()} />
    </Show>
  );
  const response = (
    <Show when={whole()}>
      <ResponseViewer state={props.state} tab={props.tab} />
    </Show>
  );
  return (
    <div class="v-request" data-testid="editor">
      <RequestBar state={props.state} tab={props.tab} code={code()} onCode={setCode} />
      <Show when={(props.stacked ? 'vertical' : 'horizontal') as 'vertical' | 'horizontal'} keyed>
        {(orientation) => (
          <SplitPane
            id={orientation === 'vertical' ? 'request-stacked' : 'request'}
            orientation={orientation}
            class="request-tab"
            panels={[
              { initial: 0.5, min: 0.2, content: editor, class: 'v-pane' },
              { initial: 0.5, min: 0.2, content: response, class: 'v-pane' },
            ]}
            handleLabels={['Editor and response']}
            handleTestIds={['split-splitter']}
            onSizes={(sizes) => orientation === 'horizontal' && setLayout({ split: sizes[0] })}
          />
        )}
      </Show>
    </div>
  );
}

