// Colour arithmetic the interface shares: the luma of a colour and its "#rrggbb" text.
/** Luma of a colour (0.299 R + 0.587 G + 0.114 B), for "darkest thread" and dark-ground choices. */
export function luma(r: number, g: number, b: number): number {
  return 0.299 * r + 0.587 * g + 0.114 * b;
}

/** A colour's text: "#" and two lower-case hexadecimal digits per component, each rounded into 0–255. */
export function hexColour([r, g, b]: readonly number[]): string {
  return `#${[r, g, b]
    .map((c) =>
      Math.max(0, Math.min(255, Math.round(c)))
        .toString(16)
        .padStart(2, '0'),
    )
    .join('')}`;
}
