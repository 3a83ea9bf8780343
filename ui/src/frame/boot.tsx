// The frame as it is drawn before the first reads have answered: the same layout with grey
// shapes where the sidebar and the tabs will be, so the window never shows a blank page.

import { For } from 'solid-js';
import { Skeleton } from '../kit';
import './frame.css';

export function SidebarSkeleton() {
  return (
    <div class="f-skeleton-sidebar" aria-hidden="true">
      <Skeleton height="24px" width="100%" />
      <For each={[0, 1, 2]}>
        {() => (
          <div class="f-skeleton-block">
            <Skeleton lines={4} />
          </div>
        )}
      </For>
    </div>
  );
}

export function WorkspaceSkeleton() {
  return (
    <div class="f-skeleton-workspace" aria-hidden="true">
      <div class="f-skeleton-tabs">
        <Skeleton width="120px" height="14px" />
        <Skeleton width="90px" height="14px" />
      </div>
      <div class="f-skeleton-url">
        <Skeleton height="28px" width="100%" />
      </div>
      <Skeleton lines={6} />
    </div>
  );
}
