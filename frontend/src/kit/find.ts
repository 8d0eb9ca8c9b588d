// Find in a transcript: matches of a query in lines of text, the counter and
// the wrap-around moves between matches.

export interface FindMatch {
  line: number;
  // positions in the line's own text (UTF-16 units), end exclusive
  start: number;
  end: number;
}

// The line lower-cased character by character, with, for every unit of the
// lowered text, the start and end of the character it came from.
function lowered(text: string): { text: string; from: number[]; to: number[] } {
  let out = '';
  const from: number[] = [];
  const to: number[] = [];
  let index = 0;
  for (const char of text) {
    const lower = char.toLowerCase();
    for (let i = 0; i < lower.length; i += 1) {
      from.push(index);
      to.push(index + char.length);
    }
    out += lower;
    index += char.length;
  }
  return { text: out, from, to };
}

// Every match, line by line, left to right without overlap; a query blank
// after trimming matches nothing.
export function findMatches(lines: readonly string[], query: string): FindMatch[] {
  if (query.trim() === '') return [];
  const needle = query.toLowerCase();
  const matches: FindMatch[] = [];
  lines.forEach((line, lineIndex) => {
    const hay = lowered(line);
    let at = hay.text.indexOf(needle);
    while (at >= 0) {
      const last = at + needle.length - 1;
      matches.push({ line: lineIndex, start: hay.from[at], end: hay.to[last] });
      at = hay.text.indexOf(needle, at + needle.length);
    }
  });
  return matches;
}

// "" while the query is blank, "No matches", else "2 of 5".
export function findCounter(query: string, current: number, total: number): string {
  if (query.trim() === '') return '';
  if (total === 0) return 'No matches';
  const shown = Math.min(Math.max(current, 0), total - 1);
  return `${shown + 1} of ${total}`;
}

export function nextMatch(current: number, total: number): number {
  if (total === 0) return -1;
  if (current < 0 || current >= total) return 0;
  return (current + 1) % total;
}

export function previousMatch(current: number, total: number): number {
  if (total === 0) return -1;
  if (current < 0 || current >= total) return total - 1;
  return (current - 1 + total) % total;
}

// A line split into plain and matched pieces for highlighting.
export interface TextPiece {
  text: string;
  // the index of the match in the whole list, or null for plain text
  match: number | null;
}

export function highlightPieces(text: string, lineIndex: number, matches: readonly FindMatch[]): TextPiece[] {
  const pieces: TextPiece[] = [];
  let at = 0;
  matches.forEach((match, index) => {
    if (match.line !== lineIndex) return;
    if (match.start > at) pieces.push({ text: text.slice(at, match.start), match: null });
    pieces.push({ text: text.slice(match.start, match.end), match: index });
    at = match.end;
  });
  if (at < text.length || pieces.length === 0) pieces.push({ text: text.slice(at), match: null });
  return pieces;
}
