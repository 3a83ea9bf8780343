// A bar between two panes that the pointer drags and the arrow keys move.

export function Splitter(props: {
  label: string;
  orientation: 'vertical';
  value: number;
  min: number;
  max: number;
  // From the pointer's position along the axis to the new value.
  fromPointer: (clientX: number) => number;
  step: number;
  onChange: (value: number) => void;
  testId: string;
}) {
  const start = (e: PointerEvent) => {
    e.preventDefault();
    const bar = e.currentTarget as HTMLElement;
    bar.setPointerCapture(e.pointerId);
    const move = (m: PointerEvent) => props.onChange(props.fromPointer(m.clientX));
    const end = () => {
      bar.removeEventListener('pointermove', move);
      bar.removeEventListener('pointerup', end);
      bar.removeEventListener('pointercancel', end);
      document.body.classList.remove('resizing');
    };
    document.body.classList.add('resizing');
    bar.addEventListener('pointermove', move);
    bar.addEventListener('pointerup', end);
    bar.addEventListener('pointercancel', end);
  };
  const key = (e: KeyboardEvent) => {
    const by = e.key === 'ArrowLeft' ? -props.step : e.key === 'ArrowRight' ? props.step : 0;
    if (by === 0) return;
    e.preventDefault();
    props.onChange(Math.min(props.max, Math.max(props.min, props.value + by)));
  };
  return (
    <div
      class="splitter"
      role="separator"
      aria-orientation={props.orientation}
      aria-label={props.label}
      aria-valuenow={props.value}
      aria-valuemin={props.min}
      aria-valuemax={props.max}
      tabIndex={0}
      onPointerDown={start}
      onKeyDown={key}
      data-testid={props.testId}
    />
  );
}
