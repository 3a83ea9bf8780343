// A modal dialog: it takes the focus when it opens and gives it back when it closes, keeps the
// focus inside while open, and Escape or a click outside it closes it (unless `dismissable` is
// off, for a question that must be answered).

import { Dialog as Kobalte } from '@kobalte/core/dialog';
import X from 'lucide-solid/icons/x';
import { Show, type JSX } from 'solid-js';
import './dialog.css';
import './icon_button.css';

export interface DialogProps {
  open: boolean;
  onClose: () => void;
  title: string;
  description?: string;
  children?: JSX.Element;
  // The buttons at the foot, the main one last.
  footer?: JSX.Element;
  size?: 'sm' | 'md' | 'lg';
  dismissable?: boolean;
  // The title names the dialog for screen readers only (its content draws its own heading).
  titleHidden?: boolean;
  // The corner's close button; Escape and a click outside close it all the same.
  closeButton?: boolean;
  // What takes the focus when it opens; else its first control.
  initialFocus?: () => HTMLElement | undefined;
  testId?: string;
  class?: string;
}

export function Dialog(props: DialogProps) {
  return (
    <Kobalte open={props.open} onOpenChange={(open) => !open && props.onClose()} modal preventScroll={false}>
      <Kobalte.Portal>
        <Kobalte.Overlay class="k-dialog-overlay" />
        <div class="k-dialog-position">
          <Kobalte.Content
            class={`k-dialog k-dialog-${props.size ?? 'md'} ${props.class ?? ''}`}
            data-testid={props.testId}
            onEscapeKeyDown={(e) => {
              // Escape closes the dialog, and nothing behind it sees the key.
              e.stopPropagation();
              if (props.dismissable === false) e.preventDefault();
            }}
            onOpenAutoFocus={(e) => {
              const el = props.initialFocus?.();
              if (!el) return;
              e.preventDefault();
              el.focus();
            }}
            onPointerDownOutside={(e) => props.dismissable === false && e.preventDefault()}
            onInteractOutside={(e) => props.dismissable === false && e.preventDefault()}
          >
            <Kobalte.Title class="k-dialog-title" classList={{ 'k-visually-hidden': !!props.titleHidden }}>
              {props.title}
            </Kobalte.Title>
            <Show when={props.description}>
              <Kobalte.Description class="k-dialog-description">{props.description}</Kobalte.Description>
            </Show>
            <div class="k-dialog-body">{props.children}</div>
            <Show when={props.footer}>
              <footer class="k-dialog-foot">{props.footer}</footer>
            </Show>
            {/* Last in the focus order, so the dialog's first field takes the focus when it opens. */}
            <Show when={props.dismissable !== false && props.closeButton !== false}>
              <Kobalte.CloseButton class="k-icon-button k-icon-button-sm k-icon-button-quiet k-dialog-close" aria-label="Close">
                <X size={14} aria-hidden="true" />
              </Kobalte.CloseButton>
            </Show>
          </Kobalte.Content>
        </div>
      </Kobalte.Portal>
    </Kobalte>
  );
}
