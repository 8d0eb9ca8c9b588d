import { Lock, X } from 'lucide-react';
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { Button, SectionLabel, StatusDot, type StatusDotKind } from '../../kit';
import { classNames } from '../../kit/classNames';
import { FindBar, FindButton, Highlighted } from '../../kit/FindBar';
import { ModalDialog } from '../../kit/Dialog';
import { InlineEdit } from '../../kit/InlineEdit';
import { useLatest } from '../../kit/useLatest';
import { useFind } from '../../kit/useFind';
import dialogStyles from '../../kit/Dialog.module.css';
import { withUnsavedEdits } from '../../rules/libraryEdits';
import { cutShortNote, reachOf, shortDate, summaryText } from '../../rules/libraryViews';
import { useAppStore } from '../../stores/app';
import { speakerTone } from '../console/consoleRules';
import { copyWithToast, openMeetingFile } from './libraryActions';
import { lengthMinutes, transcriptCopy, transcriptEndKnown } from './libraryRules';
import { PolishBar } from './PolishBar';
import { useMeetingFinishes } from './useMeetingFinishes';
import styles from './Library.module.css';

const dotKind = (id: number | null): StatusDotKind => (id === 0 ? 'ready' : id === 1 ? 'meeting' : 'idle');

function NewActionItem({ meetingId }: { meetingId: string }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const closing = useRef(false);
  if (!open) {
    return (
      <button
        type="button"
        className={styles.link}
        onClick={() => {
          closing.current = false;
          setOpen(true);
        }}
      >
        + Add action item
      </button>
    );
  }
  return (
    <input
      autoFocus
      className={styles.field}
      placeholder="New action item"
      aria-label="New action item"
      value={text}
      onChange={(event) => setText(event.target.value)}
      onBlur={() => {
        const value = text.trim();
        setOpen(false);
        setText('');
        if (!closing.current && value !== '') void useAppStore.getState().appendActionItem(meetingId, value);
      }}
      onKeyDown={(event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          event.currentTarget.blur();
        } else if (event.key === 'Escape') {
          event.preventDefault();
          event.nativeEvent.stopImmediatePropagation();
          closing.current = true;
          event.currentTarget.blur();
        }
      }}
    />
  );
}

// One meeting over the window: title, speakers, summary, action items and the
// transcript with find; every edit goes through the store. It closes by
// itself when the meeting leaves the list; a meeting just saved may not be
// in the list yet, and is waited for.
export function MeetingDetail({ meetingId, onClose }: { meetingId: string; onClose: () => void }) {
  const stored = useAppStore((state) => state.meetings.find((item) => item.id === meetingId));
  // what the user changed is shown as changed while the library has not stored it yet
  const edits = useAppStore((state) => state.unsavedEdits);
  const meeting = useMemo(() => stored && withUnsavedEdits(stored, edits), [stored, edits]);
  const finishes = useMeetingFinishes();
  const titleId = useId();
  const [expanded, setExpanded] = useState(false);
  const scroller = useRef<HTMLDivElement | null>(null);
  const texts = useMemo(() => stored?.transcriptions.map((line) => line.text) ?? [], [stored]);
  const find = useFind(texts, scroller);
  const closeRef = useLatest(onClose);
  const listed = useRef(false);
  const gone = meeting === undefined;

  useEffect(() => {
    if (!gone) listed.current = true;
    else if (listed.current) closeRef.current();
  }, [gone, closeRef]);

  if (!meeting) return null;
  const store = useAppStore.getState();
  // how far the transcript reaches is said once it is known
  const endKnown = transcriptEndKnown(meeting, finishes);
  const reach = reachOf(meeting);
  const summary = summaryText(meeting.desc, reach, endKnown);
  const cutShort = endKnown ? cutShortNote(meeting.desc, reach) : null;
  const longSummary = summary.split('\n').length > 4 || summary.length > 320;
  const numbered = meeting.channels.filter((channel) => channel.id !== null);
  const lines = meeting.transcriptions;

  return (
    <ModalDialog layer="content" onEscape={() => closeRef.current()} labelledBy={titleId} className={styles.detail}>
        <button type="button" className={styles.iconButton} aria-label="Close" title="Close" onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
        <h2 id={titleId} className={styles.detailTitle}>
          <InlineEdit value={meeting.title} label="meeting title" onSave={(title) => void store.renameMeeting(meeting.id, title)} />
        </h2>
        <p className={styles.meta}>
          <Lock size={12} aria-hidden="true" /> Saved on your device · {lengthMinutes(meeting.durationSec)} · {shortDate(meeting.createdAt)}
          {meeting.unsaved && " · Some changes aren't saved yet"}
        </p>
        <PolishBar meetingId={meeting.id} />
        <div className={styles.speakers}>
          {meeting.channels.map((channel) => (
            <span key={String(channel.id)} className={styles.speakerChip}>
              <StatusDot kind={dotKind(channel.id)} />
              {channel.id === null ? (
                <span>{channel.label}</span>
              ) : (
                <InlineEdit
                  value={channel.label}
                  label={`speaker name ${channel.label}`}
                  onSave={(name) => void store.renameSpeaker(meeting.id, channel.id as number, name)}
                />
              )}
            </span>
          ))}
          {numbered.length > 0 && <span className={styles.faint}>· {meeting.channels.length}</span>}
        </div>
        <p className={classNames(styles.summary, !expanded && styles.clamped)} data-testid="detail-summary">
          {summary}
        </p>
        {(longSummary || expanded) && (
          <button type="button" className={styles.link} onClick={() => setExpanded(!expanded)}>
            {expanded ? 'Show less' : 'Show more'}
          </button>
        )}
        {cutShort && (
          <p className={styles.faint} data-testid="detail-cut-short">
            {cutShort}
          </p>
        )}
        <SectionLabel>Action items</SectionLabel>
        <ul className={styles.items}>
          {meeting.shownItems.map((item) => (
            <li key={item.id} className={classNames(styles.item, item.isDone && styles.done)}>
              {item.id < 0 ? (
                <span>{item.text}</span>
              ) : (
                <>
                  <button
                    type="button"
                    className={styles.check}
                    aria-label={item.isDone ? 'Mark not done' : 'Mark done'}
                    aria-pressed={item.isDone}
                    onClick={() => void store.setActionItemDone(item.id, !item.isDone)}
                  >
                    {item.isDone ? '✓' : ''}
                  </button>
                  <InlineEdit value={item.text} label="action item" onSave={(text) => void store.editActionItem(item.id, text)} />
                </>
              )}
              {item.unsaved && <span className={styles.faint}> · Not saved yet</span>}
            </li>
          ))}
        </ul>
        <NewActionItem meetingId={meeting.id} />
        <div className={styles.transcriptHead}>
          <SectionLabel>Transcript</SectionLabel>
          {!find.open && lines.length > 0 && <FindButton onClick={find.openFind} />}
        </div>
        {find.open && <FindBar find={find} />}
        <div className={styles.detailLines} ref={scroller}>
          {lines.length === 0 ? (
            <p className={styles.faint}>{endKnown && meeting.untranscribedSec > 0 ? 'No transcript for this meeting.' : 'No transcript for this meeting yet.'}</p>
          ) : (
            lines.map((line, index) => (
              <p key={index} className={styles.detailLine}>
                <span className={styles[speakerTone(line.speakerId)]}>{line.speaker}</span>
                {line.timestamp && <span className={styles.faint}> {line.timestamp}</span>}
                <br />
                <Highlighted text={line.text} line={index} matches={find.matches} current={find.index} />
              </p>
            ))
          )}
        </div>
        <footer className={dialogStyles.footer}>
          <Button variant="ghost" onClick={onClose}>
            Close
          </Button>
          <Button variant="ghost" onClick={() => void openMeetingFile(meeting)}>
            Open file
          </Button>
          <Button variant="secondary" disabled={lines.length === 0} onClick={() => void copyWithToast(transcriptCopy(lines))}>
            Copy transcript
          </Button>
          <Button variant="primary" onClick={() => void copyWithToast(summary)}>
            Copy summary
          </Button>
        </footer>
    </ModalDialog>
  );
}
