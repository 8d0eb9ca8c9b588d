import { ChevronDown, ChevronUp, Search, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import type { FindState } from './useFind';
import { highlightPieces, type FindMatch } from './find';
import styles from './FindBar.module.css';

// The find field with its counter, previous, next and close.
export function FindBar({ find }: { find: FindState }) {
  const input = useRef<HTMLInputElement | null>(null);
  const none = find.matches.length === 0;
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, [find.focusRequest]);
  return (
    <div className={styles.bar} role="search">
      <Search size={14} aria-hidden="true" />
      <input
        ref={input}
        className={styles.input}
        placeholder="Find in transcript"
        aria-label="Find in transcript"
        spellCheck={false}
        dir="auto"
        value={find.query}
        onChange={(event) => find.setQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
            event.preventDefault();
            if (event.shiftKey) find.previous();
            else find.next();
          } else if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            event.nativeEvent.stopImmediatePropagation();
            find.closeFind();
          }
        }}
      />
      <span className={styles.counter} aria-live="polite">
        {find.counter}
      </span>
      <button type="button" className={styles.icon} aria-label="Previous match" title="Previous match" disabled={none} onClick={find.previous}>
        <ChevronUp size={14} aria-hidden="true" />
      </button>
      <button type="button" className={styles.icon} aria-label="Next match" title="Next match" disabled={none} onClick={find.next}>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      <button type="button" className={styles.icon} aria-label="Close find" title="Close find" onClick={find.closeFind}>
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

// The find button of a transcript's header.
export function FindButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" className={styles.icon} title="Find in transcript (Ctrl+F)" aria-label="Find in transcript" onClick={onClick}>
      <Search size={15} aria-hidden="true" />
    </button>
  );
}

// A line's text with its matches marked, the current one set apart.
export function Highlighted({
  text,
  line,
  matches,
  current,
}: {
  text: string;
  line: number;
  matches: readonly FindMatch[];
  current: number;
}) {
  return (
    <>
      {highlightPieces(text, line, matches).map((piece, index) =>
        piece.match === null ? (
          <span key={index}>{piece.text}</span>
        ) : (
          <mark
            key={index}
            className={piece.match === current ? styles.current : styles.match}
            data-find-current={piece.match === current ? 'true' : undefined}
          >
            {piece.text}
          </mark>
        ),
      )}
    </>
  );
}
