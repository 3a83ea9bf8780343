// The icon type the kit's props take: any lucide-solid icon component (each imported by its own
// file, so only the icons in use are bundled).

import type { Component, JSX } from 'solid-js';

export type Icon = Component<{ size?: number | string; 'stroke-width'?: number | string; class?: string } & JSX.SvgSVGAttributes<SVGSVGElement>>;

// The sizes icons are drawn at beside text of each control size.
export const ICON_SIZE = { sm: 14, md: 15, lg: 16 } as const;
