// The window's top strip: the workspace (and its switcher), the way into the command palette, the
// active environment, an import, and the theme.

import Eye from 'lucide-solid/icons/eye';
import Import from 'lucide-solid/icons/import';
import Monitor from 'lucide-solid/icons/monitor';
import Moon from 'lucide-solid/icons/moon';
import Search from 'lucide-solid/icons/search';
import Sun from 'lucide-solid/icons/sun';
import { createSignal, Show } from 'solid-js';
import type { Client } from '../api/client';
import { IconButton, Menu, Select } from '../kit';
import { keysOf } from '../shortcuts';
import type { AppState } from '../state';
import { applyTheme, currentTheme, type Theme } from '../theme';
import { WorkspaceSwitcher } from '../views/account/account';
import { EnvironmentQuickLook } from '../views/environments/quick_look';
import './frame.css';

const [theme, setThemeSignal] = createSignal<Theme>(currentTheme());

// The theme the user chose, applied at once and kept (by the desktop in its settings too).
export function chooseTheme(client: Client, t: Theme): void {
  setThemeSignal(t);
  applyTheme(t);
  if (client.insideShell) void client.call('settings_set', { appearance: t }).catch(() => undefined);
}
export { theme };

// `parts` 0 draws the strip without its end, 1 with the environment picker too, 2 whole: the
// first view draws each in a task of its own, the picker alone costing as much as the rest.
export function Header(props: { state: AppState; parts: number; reload: () => number; onSwitched: () => void; onPalette: () => void; onImport: () => void }) {
  const client = props.state.client;
  const themes: { id: Theme; label: string }[] = [
    { id: 'system', label: 'Match the system' },
    { id: 'light', label: 'Light' },
    { id: 'dark', label: 'Dark' },
  ];
  return (
    <header class="f-header" data-testid="header">
      <div class="f-header-start">
        <span class="f-brand" aria-hidden="true">
          <span class="f-brand-mark">Q</span>
        </span>
        <WorkspaceSwitcher state={props.state} reload={props.reload} onSwitched={props.onSwitched} />
      </div>
      <button type="button" class="f-search" onClick={() => props.onPalette()} data-testid="open-palette" aria-keyshortcuts="Control+K">
        <Search size={14} aria-hidden="true" />
        <span class="f-search-text">Search requests and commands</span>
        <kbd class="f-search-kbd">{keysOf('palette')}</kbd>
      </button>
      <div class="f-header-end">
        <Show when={props.parts >= 1}>
          <EnvironmentPicker state={props.state} />
        </Show>
        <Show when={props.parts >= 2}>
        <IconButton label="Import" icon={Import} onClick={() => props.onImport()} testId="open-import" />
        <Menu
          label="Theme"
          icon={theme() === 'dark' ? Moon : theme() === 'light' ? Sun : Monitor}
          placement="bottom-end"
          testId="theme"
          entries={themes.map((t) => ({ id: t.id, label: t.label, checked: theme() === t.id, onSelect: () => chooseTheme(client, t.id), testId: `theme-${t.id}` }))}
        />
        </Show>
      </div>
    </header>
  );
}

// The environment requests resolve their variables in; the status bar switches it too. The list
// needs a value for "none" that no environment's id can be.
const NONE = 'none';
function EnvironmentPicker(props: { state: AppState }) {
  const s = props.state;
  const options = () => [
    { value: NONE, label: 'No environment' },
    ...s.environments().filter((e) => !e.globals).map((e) => ({ value: e.id as string, label: e.name })),
  ];
  return (
    <div class="f-env-picker" data-testid="env-picker" data-active={s.activeEnvironment() ?? ''}>
      <Select
        label="Environment"
        labelHidden
        size="sm"
        options={options()}
        value={s.activeEnvironment() ?? NONE}
        onChange={(id) => s.chooseEnvironment(id === NONE ? null : id)}
        testId="active-environment"
      />
      <EnvironmentQuickLook
        state={s}
        label={s.activeEnvironment() ? 'Look at the active environment’s variables' : 'Look at the variables in use'}
        class="k-icon-button k-icon-button-sm k-icon-button-quiet"
        placement="bottom-end"
        testId="env-quick-look"
        trigger={<Eye size={14} aria-hidden="true" />}
      />
    </div>
  );
}
