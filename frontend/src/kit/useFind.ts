import { useCallback, useEffect, useMemo, useState, type RefObject } from 'react';
import { useLatest } from './useLatest';
import { answersKeys } from './dialogStack';
import { findCounter, findMatches, nextMatch, previousMatch, type FindMatch } from './find';

// The views that offer find, most recently shown last; Ctrl+F opens the top
// one of those that a dialog does not cover.
interface Opener {
  open: () => void;
  container: RefObject<HTMLElement | null>;
}
const openers: Opener[] = [];
let listening = false;

function onFindKey(event: KeyboardEvent) {
  const command = event.ctrlKey || event.metaKey;
  if (!command || event.altKey || event.shiftKey || event.key.toLowerCase() !== 'f') return;
  const opener = [...openers].reverse().find(({ container }) => answersKeys(container.current));
  if (!opener) return;
  event.preventDefault();
  opener.open();
}

function register(opener: Opener): () => void {
  openers.push(opener);
  if (!listening) {
    window.addEventListener('keydown', onFindKey, true);
    listening = true;
  }
  return () => {
    const at = openers.lastIndexOf(opener);
    if (at >= 0) openers.splice(at, 1);
    if (openers.length === 0 && listening) {
      window.removeEventListener('keydown', onFindKey, true);
      listening = false;
    }
  };
}

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export interface FindState {
  open: boolean;
  query: string;
  index: number;
  matches: FindMatch[];
  counter: string;
  // raised on every opening; the bar focuses its field when it changes
  focusRequest: number;
  setQuery: (query: string) => void;
  next: () => void;
  previous: () => void;
  openFind: () => void;
  closeFind: () => void;
}

// Find over the texts of a view: the bar's state, Ctrl+F while the view shows,
// and the current match scrolled to the middle of `container` after every
// jump (the owner's `onJump` runs first).
export function useFind(
  texts: readonly string[],
  container: RefObject<HTMLElement | null>,
  hooks: { onJump?: () => void; onOpen?: () => void; onClose?: () => void } = {},
): FindState {
  const [open, setOpen] = useState(false);
  const [query, setQueryState] = useState('');
  const [index, setIndex] = useState(0);
  const [jumps, setJumps] = useState(0);
  const [focusRequest, setFocusRequest] = useState(0);
  const hooksRef = useLatest(hooks);

  const matches = useMemo(() => findMatches(texts, query), [texts, query]);

  const openFind = useCallback(() => {
    setOpen((wasOpen) => {
      if (!wasOpen) hooksRef.current.onOpen?.();
      return true;
    });
    setFocusRequest((count) => count + 1);
  }, [hooksRef]);

  const closeFind = useCallback(() => {
    setOpen((wasOpen) => {
      if (wasOpen) hooksRef.current.onClose?.();
      return false;
    });
    setQueryState('');
    setIndex(0);
  }, [hooksRef]);

  useEffect(() => register({ open: openFind, container }), [openFind, container]);

  const setQuery = useCallback((next: string) => {
    setQueryState(next);
    setIndex(0);
    setJumps((count) => count + 1);
  }, []);
  const next = useCallback(() => {
    setIndex((current) => nextMatch(current, matches.length));
    setJumps((count) => count + 1);
  }, [matches.length]);
  const previous = useCallback(() => {
    setIndex((current) => previousMatch(current, matches.length));
    setJumps((count) => count + 1);
  }, [matches.length]);

  useEffect(() => {
    if (jumps === 0) return;
    hooksRef.current.onJump?.();
    const current = container.current?.querySelector('[data-find-current="true"]');
    if (current && typeof (current as HTMLElement).scrollIntoView === 'function') {
      (current as HTMLElement).scrollIntoView({ block: 'center', behavior: prefersReducedMotion() ? 'auto' : 'smooth' });
    }
  }, [jumps, container, hooksRef]);

  return {
    open,
    query,
    index,
    matches,
    counter: findCounter(query, index, matches.length),
    focusRequest,
    setQuery,
    next,
    previous,
    openFind,
    closeFind,
  };
}
