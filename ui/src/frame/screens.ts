// The screens the activity rail reaches, in its order. The first three are the sidebar's views
// beside the request tabs; the rest take the tabs' place while open.

import Archive from 'lucide-solid/icons/archive';
import CircleUser from 'lucide-solid/icons/circle-user';
import Cookie from 'lucide-solid/icons/cookie';
import FileCheck from 'lucide-solid/icons/file-check';
import FolderTree from 'lucide-solid/icons/folder-tree';
import Gauge from 'lucide-solid/icons/gauge';
import GitBranch from 'lucide-solid/icons/git-branch';
import History from 'lucide-solid/icons/clock';
import Layers from 'lucide-solid/icons/layers';
import ListChecks from 'lucide-solid/icons/list-checks';
import Server from 'lucide-solid/icons/server';
import Settings from 'lucide-solid/icons/settings';
import Workflow from 'lucide-solid/icons/workflow';
import type { Icon } from '../kit';

export type SidebarView = 'collections' | 'environments' | 'history';
export type FullScreen = 'runner' | 'flows' | 'perf' | 'mocks' | 'api-check' | 'git' | 'cookies' | 'backups' | 'settings' | 'account';
export type ScreenId = SidebarView | FullScreen;

export interface ScreenInfo {
  id: ScreenId;
  // The rail's short label, and the full name the palette and tooltips use.
  label: string;
  name: string;
  icon: Icon;
  // The test id the rail's button carries.
  testId: string;
  place: 'top' | 'bottom';
  keywords?: string;
}

export const SCREENS: readonly ScreenInfo[] = [
  { id: 'collections', label: 'Requests', name: 'Collections and requests', icon: FolderTree, testId: 'open-collections', place: 'top' },
  { id: 'environments', label: 'Environments', name: 'Environments', icon: Layers, testId: 'open-environments', place: 'top', keywords: 'variables' },
  { id: 'history', label: 'History', name: 'History', icon: History, testId: 'open-history', place: 'top' },
  { id: 'runner', label: 'Runner', name: 'Collection runner', icon: ListChecks, testId: 'open-runner', place: 'top', keywords: 'run tests' },
  { id: 'flows', label: 'Flows', name: 'Flows', icon: Workflow, testId: 'open-flows', place: 'top' },
  { id: 'perf', label: 'Performance', name: 'Performance', icon: Gauge, testId: 'open-perf', place: 'top', keywords: 'load' },
  { id: 'mocks', label: 'Mocks', name: 'Mock servers', icon: Server, testId: 'open-mocks', place: 'top' },
  { id: 'api-check', label: 'API docs', name: 'API documents', icon: FileCheck, testId: 'open-api-check', place: 'top', keywords: 'openapi lint' },
  { id: 'git', label: 'Git', name: 'Git', icon: GitBranch, testId: 'open-git', place: 'top' },
  { id: 'cookies', label: 'Cookies', name: 'Cookies and certificates', icon: Cookie, testId: 'open-cookies', place: 'top', keywords: 'tls' },
  { id: 'backups', label: 'Backups', name: 'Backups', icon: Archive, testId: 'open-backups', place: 'bottom' },
  { id: 'settings', label: 'Settings', name: 'Settings', icon: Settings, testId: 'open-settings', place: 'bottom', keywords: 'preferences' },
  { id: 'account', label: 'Account', name: 'Account', icon: CircleUser, testId: 'open-account', place: 'bottom', keywords: 'sign in' },
];

export const isSidebarView = (id: ScreenId): id is SidebarView => id === 'collections' || id === 'environments' || id === 'history';
