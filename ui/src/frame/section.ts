// Which of its views the sidebar shows; the activity rail and the palette choose it too.

import { createSignal } from 'solid-js';
import type { SidebarView } from './screens';

export const [sidebarSection, setSidebarSection] = createSignal<SidebarView>('collections');
