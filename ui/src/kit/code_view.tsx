// Code in an editor (CodeMirror, loaded on the first one shown): a body, a script, a schema, a
// reply. Screens reach the editor only through this.

import { Code, type CodeProps } from '../views/requests/code';
import './code_view.css';

export type { Language } from '../editor-kit/types';

export interface CodeViewProps extends CodeProps {
  // Fills the pane it is in instead of sizing to its text.
  fill?: boolean;
}

export function CodeView(props: CodeViewProps) {
  return (
    <div class="k-code" classList={{ 'k-code-fill': !!props.fill }} role="group" aria-label={props.label}>
      <Code {...props} />
    </div>
  );
}
