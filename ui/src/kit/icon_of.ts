// A lucide icon drawn from its shapes alone. The library's own component makes a memo, a keyed list
// and a dynamic element for every shape of every icon it draws, and a first view draws a hundred
// icons: together they were a large part of its first task. This one clones the icon's drawing
// once made and sets its attributes as the library's component does. The build points every
// `lucide-solid/icons/<name>` import here (vite.config.ts), so callers import icons as before.

import { createRenderEffect, type JSX } from 'solid-js';

type Shape = [string, Record<string, string | number>];

export interface IconData {
  name: string;
  size?: number;
  node: Shape[];
}

const SVG = 'http://www.w3.org/2000/svg';
const DEFAULTS: Record<string, string> = {
  xmlns: SVG,
  width: '24',
  height: '24',
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  'stroke-width': '2',
  'stroke-linecap': 'round',
  'stroke-linejoin': 'round',
};

type Props = Record<string, unknown>;

const named = (props: Props) => Object.keys(props).some((k) => k.startsWith('aria-') || k === 'role' || k === 'title');

function drawing(data: IconData): SVGSVGElement {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [k, v] of Object.entries(DEFAULTS)) svg.setAttribute(k, v);
  const box = data.size ?? 24;
  svg.setAttribute('viewBox', `0 0 ${box} ${box}`);
  for (const [tag, attributes] of data.node) {
    const shape = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attributes)) if (k !== 'key') shape.setAttribute(k, String(v));
    svg.append(shape);
  }
  return svg;
}

// The attributes the props give, beside the defaults the drawing holds.
function attributesOf(data: IconData, props: Props): Record<string, string> {
  const out: Record<string, string> = {};
  const size = props.size ?? props.width;
  if (size !== undefined && size !== null) {
    out.width = String(props.width ?? size);
    out.height = String(props.height ?? size);
  }
  if (props.color) out.stroke = String(props.color);
  let stroke = props['stroke-width'] ?? props.strokeWidth;
  if (stroke !== undefined && props.absoluteStrokeWidth) stroke = (Number(stroke) * (data.size ?? 24)) / Number(size ?? 24);
  if (stroke !== undefined) out['stroke-width'] = String(stroke);
  out.class = ['lucide', `lucide-${data.name}`, typeof props.class === 'string' ? props.class : ''].filter(Boolean).join(' ');
  if (!named(props)) out['aria-hidden'] = 'true';
  for (const [k, v] of Object.entries(props)) {
    if (['size', 'width', 'height', 'color', 'stroke-width', 'strokeWidth', 'absoluteStrokeWidth', 'class', 'ref', 'style', 'children'].includes(k)) continue;
    if (k.startsWith('on') || v === undefined || v === null || v === false) continue;
    out[k] = v === true ? '' : String(v);
  }
  return out;
}

export function iconOf(data: IconData): (props: Props) => JSX.Element {
  let made: SVGSVGElement | null = null;
  return (props: Props) => {
    made ??= drawing(data);
    const svg = made.cloneNode(true) as SVGSVGElement;
    for (const [k, v] of Object.entries(props)) {
      if (k.startsWith('on') && typeof v === 'function') svg.addEventListener(k.slice(2).toLowerCase(), v as EventListener);
    }
    let set: Record<string, string> = {};
    createRenderEffect(() => {
      const next = attributesOf(data, props);
      for (const k of Object.keys(set)) if (!(k in next)) svg.removeAttribute(k);
      for (const [k, v] of Object.entries(next)) if (set[k] !== v) svg.setAttribute(k, v);
      // A default the props no longer change goes back to the drawing's.
      for (const k of ['width', 'height', 'stroke', 'stroke-width'])
        if (k in set && !(k in next)) svg.setAttribute(k, made!.getAttribute(k) ?? DEFAULTS[k]!);
      const style = props.style;
      if (typeof style === 'string') svg.setAttribute('style', style);
      else if (style && typeof style === 'object') for (const [k, v] of Object.entries(style)) svg.style.setProperty(k, String(v));
      set = next;
    });
    if (typeof props.ref === 'function') (props.ref as (el: SVGSVGElement) => void)(svg);
    return svg as unknown as JSX.Element;
  };
}
