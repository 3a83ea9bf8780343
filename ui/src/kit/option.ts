// One choice of a select, combobox, segmented control or tab list.

import type { Icon } from './icon';

export interface Option<V extends string = string> {
  value: V;
  label: string;
  description?: string;
  disabled?: boolean;
  icon?: Icon;
}
