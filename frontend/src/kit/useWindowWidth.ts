import { useEffect, useState } from 'react';

// The window's inner width, followed as it changes; the screens' narrow
// layouts (640, 768 and 500 px) read it.
export function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return width;
}

export const NARROW_SIDEBAR_PX = 640;
export const NARROW_SIDE_COLUMN_PX = 768;
export const NARROW_CONTROLS_PX = 500;
