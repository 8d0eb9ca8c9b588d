import { useEffect, useState, type RefObject } from 'react';

// The window's inner width, followed as it changes; the screens' narrow
// layouts (640 and 768 px) read it.
export function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return width;
}

// The width of an element's box, followed as it changes (the window, the
// sidebar or a side column may resize it); null until it was measured.
export function useElementWidth(ref: RefObject<HTMLElement | null>): number | null {
  const [width, setWidth] = useState<number | null>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver !== 'function') return undefined;
    // an observer reports the size it finds first, then every change
    const observer = new ResizeObserver(() => setWidth(element.getBoundingClientRect().width));
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

// Below this window width the sidebar shows icons only.
const NARROW_SIDEBAR_PX = 640;
export const NARROW_SIDE_COLUMN_PX = 768;
// The console's transcript column shows the level line from this width on.
export const WIDE_CONTROLS_COLUMN_PX = 500;

// Whether the window is below the sidebar's breakpoint: the one test the
// sidebar and the screens that follow it share.
export function isNarrowWindow(width: number): boolean {
  return width < NARROW_SIDEBAR_PX;
}
