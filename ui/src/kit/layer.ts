// Where a floating list opened from a control is put in the document. Inside a modal dialog it
// goes into the dialog itself: the dialog hides everything outside it from assistive technology,
// and a list placed beside it on the page would be hidden with the rest.

export function layerFor(anchor: Element | undefined): Node | undefined {
  return anchor?.closest('[role=dialog], [role=alertdialog]') ?? undefined;
}
