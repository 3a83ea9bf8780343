// Short notes that come and go at the window's corner: a success, a failure with what to do.
// `toast()` shows one from anywhere; `<ToastRegion />` is drawn once by the frame.

import { Toast as Kobalte, toaster } from '@kobalte/core/toast';
import CircleAlert from 'lucide-solid/icons/circle-exclamation-point';
import CircleCheck from 'lucide-solid/icons/circle-check';
import Info from 'lucide-solid/icons/info';
import X from 'lucide-solid/icons/x';
import { Show } from 'solid-js';
import { Portal } from 'solid-js/web';
import './icon_button.css';
import './toast.css';

export type ToastTone = 'info' | 'good' | 'bad';

export interface ToastOptions {
  tone?: ToastTone;
  title?: string;
  // A failure stays until dismissed unless a duration is given.
  duration?: number;
  testId?: string;
}

const ICONS = { info: Info, good: CircleCheck, bad: CircleAlert } as const;

export function toast(text: string, options: ToastOptions = {}): number {
  const tone = options.tone ?? 'info';
  const Icon = ICONS[tone];
  return toaster.show((p) => (
    <Kobalte
      toastId={p.toastId}
      class={`k-toast k-toast-${tone}`}
      duration={options.duration ?? (tone === 'bad' ? 12000 : 5000)}
      persistent={tone === 'bad' && options.duration === undefined}
      data-testid={options.testId}
    >
      <Icon size={16} class="k-toast-icon" aria-hidden="true" />
      <div class="k-toast-text">
        <Show when={options.title}>
          <Kobalte.Title class="k-toast-title">{options.title}</Kobalte.Title>
        </Show>
        <Kobalte.Description class="k-toast-description">{text}</Kobalte.Description>
      </div>
      <Kobalte.CloseButton class="k-icon-button k-icon-button-sm k-icon-button-quiet" aria-label="Dismiss">
        <X size={14} aria-hidden="true" />
      </Kobalte.CloseButton>
    </Kobalte>
  ));
}

export function dismissToast(id: number): void {
  toaster.dismiss(id);
}

export function ToastRegion() {
  return (
    <Portal>
      <Kobalte.Region class="k-toast-region" limit={4} swipeDirection="right" aria-label="Notifications">
        <Kobalte.List class="k-toast-list" />
      </Kobalte.Region>
    </Portal>
  );
}
