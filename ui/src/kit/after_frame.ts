// `run` in a task of its own once the next frame is drawn: what it draws is laid out by a frame
// of its own, not with what the task before it drew.
export function afterFrame(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(run, 0));
  else setTimeout(run, 0);
}
