import { useEffect, useRef, useState } from 'react';
import styles from './LevelWaveform.module.css';

const BOX_WIDTH = 88;
const BOX_HEIGHT = 22;
const MID = 11;

// The line for a level (0..1) at an animation phase, in the 88 x 22 box.
export function wavePath(level: number, phase: number): string {
  let path = 'M 2 11';
  for (let x = 2; x <= 86; x += 2) {
    const u = Math.abs(x - 44) / 42;
    const m = 1 - 0.75 * u * u;
    const y =
      MID +
      Math.sin(0.27 * x - 3.1 * phase) * 7.5 * level * m +
      Math.sin(0.115 * x + 1.7 * phase) * 3.2 * level * m;
    const clamped = Math.min(BOX_HEIGHT, Math.max(0, y));
    path += ` L ${x} ${clamped.toFixed(2)}`;
  }
  return path;
}

export interface LevelWaveformProps {
  level: number;
  width?: number;
  height?: number;
  className?: string;
  // Drawn once at the level, without moving: for a line that only says
  // "busy" while the engine works, so that painting takes none of its CPU.
  still?: boolean;
}

// A moving line whose height follows the input level. Each animation frame
// the phase grows by 0.05 and the shown level moves 16 % of the way to the
// asked one. The frames draw the line themselves: a render per frame would
// make a tree of garbage sixty times a second.
export function LevelWaveform({ level, width = 88, height = 22, className, still = false }: LevelWaveformProps) {
  const line = useRef<SVGPathElement>(null);
  const target = useRef(level);
  // The moving line's first drawing; the frames draw it from then on.
  const [firstPath] = useState(() => wavePath(level, 0));
  useEffect(() => {
    target.current = level;
  }, [level]);

  useEffect(() => {
    if (still) return undefined;
    let phase = 0;
    let shown = target.current;
    let handle = 0;
    const step = () => {
      shown += (target.current - shown) * 0.16;
      if (Math.abs(shown) < 1e-4) shown = 0;
      phase += 0.05;
      line.current?.setAttribute('d', wavePath(shown, phase));
      handle = requestAnimationFrame(step);
    };
    handle = requestAnimationFrame(step);
    return () => cancelAnimationFrame(handle);
  }, [still]);

  return (
    <svg
      aria-hidden="true"
      className={className}
      width={width}
      height={height}
      viewBox={`0 0 ${BOX_WIDTH} ${BOX_HEIGHT}`}
      preserveAspectRatio="none"
      data-level={level}
    >
      <path ref={line} className={styles.line} d={still ? wavePath(level, 0) : firstPath} />
    </svg>
  );
}
