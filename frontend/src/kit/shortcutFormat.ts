// How shortcut texts ("ctrl+alt+d") are shown.

function capitalise(part: string): string {
  if (part.length === 1) return part.toUpperCase();
  return part.charAt(0).toUpperCase() + part.slice(1).toLowerCase();
}

// The keys as keycap labels: split at "+", trimmed, empty parts dropped; one
// character upper-cased, a longer part with a capital first letter.
export function shortcutKeys(shortcut: string): string[] {
  return shortcut
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part !== '')
    .map(capitalise);
}

// The shortcut upper-cased, as the console placeholder names it: "CTRL + ALT + M".
export function shortcutUpper(shortcut: string): string {
  return shortcutKeys(shortcut)
    .map((part) => part.toUpperCase())
    .join(' + ');
}

// The shortcut as text: "Ctrl + Alt + D", with "space" written "Space".
export function shortcutText(shortcut: string): string {
  return shortcut
    .split('+')
    .map((part) => part.trim().toLowerCase())
    .filter((part) => part !== '')
    .map((part) => (part === 'space' ? 'Space' : capitalise(part)))
    .join(' + ');
}

// A count with English digit grouping: 4,000.
export function formatCount(count: number): string {
  return count.toLocaleString('en-US');
}
