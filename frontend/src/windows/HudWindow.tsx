import { useEffect, useState } from 'react';
import { listen, type HudState } from '../bridge';

// The dictation status window: shows what the main window last sent.
export function HudWindow() {
  const [state, setState] = useState<HudState | null>(null);
  useEffect(() => listen('hud:state', setState), []);
  return <main className="hud-window">{state?.status ?? 'idle'}</main>;
}
