// The started (or opened) run at the top of the runner and the performance screens: its name, the
// export menu once it has ended, its facts, why it errored and the requests that failed. Each
// screen gives its own facts and export kinds; what else it shows of the run (a progress bar,
// charts) goes in `progress`, under the facts, or in `children`, under the failures.

import Download from 'lucide-solid/icons/download';
import { Show, type ComponentProps, type JSX } from 'solid-js';
import { Facts, InlineError, Menu, PageSection } from '../../kit';
import { RunFailures } from './run_status';

export interface RunExport<Format extends string> {
  format: Format;
  label: string;
  testId: string;
}

export function RunSection<Format extends string>(props: {
  title: string;
  running: boolean;
  exports: RunExport<Format>[];
  onExport: (format: Format) => void;
  facts: ComponentProps<typeof Facts>['items'];
  factsTestId?: string;
  progress?: JSX.Element;
  error?: string | undefined;
  failures: ComponentProps<typeof RunFailures>['failures'];
  // Names the section ("runner" gives "runner-progress"), its error and its failures.
  testId: string;
  children?: JSX.Element;
}) {
  return (
    <PageSection
      title={props.title}
      testId={`${props.testId}-progress`}
      actions={
        <Show when={!props.running}>
          <Menu
            label="Export"
            text="Export"
            icon={Download}
            entries={props.exports.map((e) => ({ id: e.format, label: e.label, onSelect: () => props.onExport(e.format), testId: e.testId }))}
          />
        </Show>
      }
    >
      <Facts items={props.facts} testId={props.factsTestId} />
      {props.progress}
      <Show when={props.error}>
        {(e) => <InlineError testId={`${props.testId}-run-error`}>{e()}</InlineError>}
      </Show>
      <RunFailures failures={props.failures} testId={props.testId} />
      {props.children}
    </PageSection>
  );
}
