import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const css = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8');

// The z-index a class's rule in a stylesheet resolves to through the theme.
function layerOf(sheet: string, className: string, theme: string): number {
  const rule = new RegExp(`\\.${className}\\s*\\{([^}]*)\\}`).exec(sheet)?.[1] ?? '';
  const value = /z-index:\s*([^;]+);/.exec(rule)?.[1]?.trim() ?? '';
  const variable = /^var\((--[\w-]+)/.exec(value)?.[1];
  const resolved = variable ? new RegExp(`${variable}:\\s*(\\d+);`).exec(theme)?.[1] : value;
  return Number(resolved);
}

describe('the stacking of the main window', () => {
  it('puts the overlays in their order, lowest first, with the toast over everything', () => {
    const theme = css('../styles/theme.css');
    const stack = [
      ['meeting detail', layerOf(css('./Dialog.module.css'), 'backdrop', theme)],
      ['quit dialog', layerOf(css('../screens/account/Account.module.css'), 'quitLayer', theme)],
      ['update toast', layerOf(css('../screens/account/Account.module.css'), 'updateToast', theme)],
      ['dictation viewer', layerOf(css('../screens/home/HomeScreen.module.css'), 'viewerLayer', theme)],
      ['feedback dialog', layerOf(css('../screens/account/Account.module.css'), 'feedbackLayer', theme)],
      ['toast', layerOf(css('./ToastHost.module.css'), 'host', theme)],
    ] as const;
    for (const [name, layer] of stack) expect(Number.isFinite(layer), `${name} has a layer`).toBe(true);
    const sorted = [...stack].sort((a, b) => a[1] - b[1]).map(([name]) => name);
    expect(sorted).toEqual(stack.map(([name]) => name));
  });
});
