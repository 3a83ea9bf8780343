// The kit: every control and layout piece a screen is built from. Screens import from here and
// never from the libraries underneath (Kobalte, corvu, TanStack Virtual, CodeMirror).

import './tokens.css';

export type { Icon } from './icon';
export type { Option } from './option';
export { Badge, methodColour, statusClass, type BadgeProps, type BadgeTone } from './badge';
export { Button, type ButtonProps, type ButtonVariant } from './button';
export { Checkbox, type CheckboxProps } from './checkbox';
export { CodeView, type CodeViewProps, type Language } from './code_view';
export { Combobox, type ComboboxProps } from './combobox';
export { Dialog, type DialogProps } from './dialog';
export { EmptyState, type EmptyStateProps } from './empty_state';
export { FieldFrame, type FieldFrameProps } from './field';
export { IconButton, type IconButtonProps } from './icon_button';
export { KeyValueEditor, moveRow, type KeyValueEditorProps, type KeyValueRow } from './key_value_editor';
export { rowsToText, textToRows } from './kv_text';
export { ContextMenu, type ContextMenuProps } from './context_menu';
export { Menu, MenuEntries, type MenuEntry, type MenuProps } from './menu';
export { checkNumber, type NumberCheck, type NumberRule } from './number';
export { NumberField, type NumberFieldProps } from './number_field';
export { SegmentedControl, type SegmentedControlProps } from './segmented_control';
export { Select, type SelectProps } from './select';
export { Skeleton } from './skeleton';
export { SplitOutline, SplitPane, type SplitPanel, type SplitPaneProps } from './split_pane';
export { StatusBar, StatusItem, type StatusItemProps } from './status_bar';
export { Switch, type SwitchProps } from './switch';
export { Table, type Column, type TableProps } from './table';
export { Tabs, type TabItem, type TabsProps } from './tabs';
export { TextField, type TextFieldProps } from './text_field';
export { toast, dismissToast, ToastRegion, type ToastOptions, type ToastTone } from './toast';
export { Toolbar, ToolbarDivider, ToolbarSpacer, type ToolbarProps } from './toolbar';
export { Tooltip, type TooltipProps } from './tooltip';
export { VirtualList, type VirtualListApi, type VirtualListProps } from './virtual_list';
export { VirtualTree, type TreeRows, type VirtualTreeProps } from './tree/virtual_tree';
export { Facts, FormActions, FormGrid, InlineError, Note, Page, PageSection, type PageProps, type PageSectionProps } from './page';
export { FilePicker, type FilePickerProps } from './file_picker';
export { Popover, type PopoverProps } from './popover';
export { referenceCard, type ReferenceCardFacts } from './reference_card';
export { Palette, type PaletteItem, type PaletteProps } from './palette';
export { createDismiss } from './dismiss';
