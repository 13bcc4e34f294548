// The chart alphabet: 99 symbols, in the same order as in the pattern engine (cv_pattern).
// The darkest thread of a new chart gets the first. The question mark is not among them: it marks
// a thread without a symbol of its own.
export const CHART_SYMBOLS = [
  '■', '●', '▲', '◆', '★', '✚', '◼', '◉', '◤', '◢', '◣', '◥',
  '✦', '✶', '✱', '◐', '◑', '◒', '◓', '◧', '◨', '◩', '◪', '▣',
  '▤', '▥', '▦', '▧', '▨', '▩', '◇', '○', '△', '▽', '□', '☆', '✕',
  '+', '·',
  'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
  'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z',
  '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
  'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'm',
  'n', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z',
] as const;
