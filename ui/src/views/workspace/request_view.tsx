// A request's tab, in a chunk of its own that the first view does not load.

import { createSignal, Show } from 'solid-js';
import { SplitPane } from '../../kit';
import { setLayout } from '../../layout';
import type { AppState, RequestTab } from '../../state';
import { RequestBar, RequestEditor } from '../requests/editor';
import { ResponseViewer } from '../responses/response';

// A request's tab: its bar across the top, then its editor beside its response, or above it where
// the tabs are narrow. `parts` draws the bar alone (0), then the editor too (1), then the response
// (2), so each can be drawn in a task of its own (workspace.tsx); without it the tab is drawn whole.
// The unseen rehearsal starts with the bar's first row alone (-1): drawn cold, the bar took twice
// as long as the whole tab drawn warm.
export function RequestView(props: { state: AppState; tab: RequestTab; stacked: boolean; parts?: number }) {
  const [code, setCode] = createSignal(false);
  const drawn = (part: number) => props.parts === undefined || props.parts >= part;
  // Made once for the tab: a turn of the split (the window crossed the layout's break) moves
  // these into the new split as they are, with their panes, searches and undo history.
  const editor = (
    <Show when={drawn(1)}>
      <RequestEditor state={props.state} tab={props.tab} code={code()} />
    </Show>
  );
  const response = (
    <Show when={drawn(2)}>
      <ResponseViewer state={props.state} tab={props.tab} />
    </Show>
  );
  return (
    <div class="v-request" data-testid="editor">
      <RequestBar state={props.state} tab={props.tab} code={code()} onCode={setCode} address={props.parts === undefined || props.parts >= 0} />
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

