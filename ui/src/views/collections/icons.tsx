// The icons of the page: SVG drawn from the bundle, so none depends on a glyph the system font
// may lack. Each import names one file, so only these icons are bundled.

import type { JSX } from 'solid-js';
import '../../kit/icon_button.css';

export { default as AddFileIcon } from 'lucide-solid/icons/file-plus';
export { default as AddFolderIcon } from 'lucide-solid/icons/folder-plus';
export { default as CloseIcon } from 'lucide-solid/icons/x';
export { default as CollapseIcon } from 'lucide-solid/icons/chevron-down';
export { default as DeleteIcon } from 'lucide-solid/icons/trash';
export { default as DuplicateIcon } from 'lucide-solid/icons/copy';
export { default as ExampleIcon } from 'lucide-solid/icons/corner-down-right';
export { default as ExpandIcon } from 'lucide-solid/icons/chevron-right';
export { default as ExportIcon } from 'lucide-solid/icons/download';
export { default as MoveDownIcon } from 'lucide-solid/icons/arrow-down';
export { default as MoveUpIcon } from 'lucide-solid/icons/arrow-up';
export { default as PlusIcon } from 'lucide-solid/icons/plus';
export { default as RenameIcon } from 'lucide-solid/icons/pencil';
export { default as SettingsIcon } from 'lucide-solid/icons/sliders-horizontal';

// The size every icon of a row is drawn at.
export const ICON = 14;

// A button drawn as an icon alone, in the kit's look; its title is also its accessible name.
// (The kit's IconButton takes the icon as a component and adds a tooltip; this one takes drawn
// children, for the rows of long trees where a tooltip each would cost.)
export function IconButton(props: {
  title: string;
  onClick: () => void;
  children: JSX.Element;
  disabled?: boolean;
  danger?: boolean;
  testId?: string;
  class?: string;
}) {
  return (
    <button
      type="button"
      class={`icon k-icon-button k-icon-button-sm k-icon-button-${props.danger ? 'danger' : 'quiet'} ${props.class ?? ''}`}
      title={props.title}
      aria-label={props.title}
      disabled={props.disabled}
      onClick={() => props.onClick()}
      data-testid={props.testId}
    >
      {props.children}
    </button>
  );
}
