import { Copy, ExternalLink, FileText, Folder, MoreHorizontal, Search, Users } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { Button, Dialog, SegmentedControl, Select } from '../../kit';
import { classNames } from '../../kit/classNames';
import { useElementWidth } from '../../kit/useWindowWidth';
import { withUnsavedEdits } from '../../rules/libraryEdits';
import { firstLine, reachOf, shortDate, summaryText, type DictationView, type MeetingView } from '../../rules/libraryViews';
import { useAppStore } from '../../stores/app';
import { speakerTone } from '../console/consoleRules';
import { FileJobCard } from '../home/FileJobCard';
import { copyWithToast, openDictationFile, openFilesFolder, openMeetingFile } from './libraryActions';
import {
  badgeLetter,
  dictationMatches,
  groupItems,
  meetingMatches,
  rowCutShort,
  shownDuration,
  sortItems,
  summaryLine,
  tabMeetings,
  transcriptEndKnown,
  withoutTextEnding,
  type LibrarySort,
  type LibraryTab,
} from './libraryRules';
import { useMeetingFinishes } from './useMeetingFinishes';
import styles from './Library.module.css';

const SEARCH_PLACEHOLDER: Record<LibraryTab, string> = {
  meetings: 'Search meetings',
  files: 'Search files',
  transcripts: 'Search transcripts',
};

// A meeting's row: its summary's first line with no word of a transcript
// below it (a row has none), after what its transcript is missing, which no
// ellipsis hides. Its copy button copies the summary as the detail shows it.
// Shown in a row from the Delete until the library has answered, which a
// busy library may take seconds to do.
const DELETING = 'Deleting this meeting…';

function MeetingRow({
  meeting,
  endKnown,
  menuOpen,
  onOpen,
  onMenu,
}: {
  meeting: MeetingView;
  endKnown: boolean;
  menuOpen: boolean;
  onOpen: () => void;
  onMenu: (open: boolean) => void;
}) {
  const summary = summaryText(meeting.desc, reachOf(meeting), endKnown);
  const cutShort = endKnown ? rowCutShort(reachOf(meeting)) : null;
  const deleting = useAppStore((state) => state.deletingMeetings.includes(meeting.id));
  const remove = async () => {
    onMenu(false);
    if (await useAppStore.getState().deleteMeeting(meeting.id)) useAppStore.getState().showToast('Meeting deleted');
  };
  return (
    <li className={styles.row} data-testid="library-row">
      <button type="button" className={styles.rowMain} onClick={onOpen}>
        <span className={styles.rowIcon}>
          {meeting.source === 'file' ? <FileText size={16} aria-hidden="true" /> : <Users size={16} aria-hidden="true" />}
        </span>
        <span className={styles.rowBody}>
          <span className={styles.rowTitle}>{meeting.title}</span>
          <span className={styles.rowLine}>
            {cutShort && (
              <span className={styles.rowCutShort} data-testid="row-cut-short">
                {cutShort}
              </span>
            )}
            <span className={styles.rowSummary} data-testid="row-summary">
              {deleting ? DELETING : firstLine(summaryText(meeting.desc, null, false))}
            </span>
          </span>
        </span>
        <span className={styles.badges}>
          {meeting.channels.slice(0, 3).map((channel) => (
            <span key={String(channel.id)} title={channel.label} className={classNames(styles.badge, styles[speakerTone(channel.id)])}>
              {badgeLetter(channel.label)}
            </span>
          ))}
        </span>
        <span className={styles.rowDate}>{shortDate(meeting.createdAt)}</span>
        <span className={styles.rowDate}>{shownDuration(meeting.duration)}</span>
      </button>
      <span className={styles.hoverActions}>
        <button type="button" className={styles.iconButton} title="Copy summary" aria-label="Copy summary" onClick={() => void copyWithToast(summary)}>
          <Copy size={14} aria-hidden="true" />
        </button>
        <button type="button" className={styles.iconButton} title="Open file" aria-label="Open file" onClick={() => void openMeetingFile(meeting)}>
          <ExternalLink size={14} aria-hidden="true" />
        </button>
        <button
          type="button"
          className={styles.iconButton}
          title="More"
          aria-label="More actions"
          aria-expanded={menuOpen}
          onClick={(event) => {
            event.stopPropagation();
            onMenu(!menuOpen);
          }}
        >
          <MoreHorizontal size={14} aria-hidden="true" />
        </button>
        {menuOpen && (
          <span className={styles.menu} role="menu">
            <button type="button" role="menuitem" className={styles.danger} disabled={deleting} onClick={() => void remove()}>
              Delete meeting
            </button>
          </span>
        )}
      </span>
    </li>
  );
}

function TranscriptRow({ dictation, onOpen }: { dictation: DictationView; onOpen: () => void }) {
  return (
    <li className={styles.row} data-testid="library-row">
      <button type="button" className={styles.rowMain} onClick={onOpen}>
        <span className={classNames(styles.rowIcon, styles.accent)}>
          <FileText size={16} aria-hidden="true" />
        </span>
        <span className={styles.rowBody}>
          <span className={styles.rowTitle}>{withoutTextEnding(dictation.filename)}</span>
          <span className={styles.rowLine}>{firstLine(dictation.text)}</span>
        </span>
        <span className={styles.rowDate}>{shortDate(dictation.createdAt)}</span>
        <span className={styles.rowDate}>{dictation.words} words</span>
      </button>
      <span className={styles.hoverActions}>
        {dictation.path && (
          <button type="button" className={styles.iconButton} title="Open file" aria-label="Open file" onClick={() => void openDictationFile(dictation.path)}>
            <ExternalLink size={14} aria-hidden="true" />
          </button>
        )}
        <button type="button" className={styles.iconButton} title="Copy text" aria-label="Copy text" onClick={() => void copyWithToast(dictation.text)}>
          <Copy size={14} aria-hidden="true" />
        </button>
      </span>
    </li>
  );
}

function TranscriptViewer({ dictation, onClose }: { dictation: DictationView; onClose: () => void }) {
  return (
    <Dialog
      title={withoutTextEnding(dictation.filename)}
      subtitle={dictation.path ? <code className={styles.path}>{dictation.path}</code> : undefined}
      onClose={onClose}
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            Close
          </Button>
          <Button variant="primary" onClick={() => void copyWithToast(dictation.text)}>
            Copy
          </Button>
        </>
      }
    >
      <pre className={styles.viewerText}>{dictation.text}</pre>
    </Dialog>
  );
}

// The toolbar's width from which "Open files folder" shows its word beside
// the search field, the sort and (on the Files tab) "Transcribe a file".
const FOLDER_WORD_TOOLBAR_PX = 600;

export interface LibraryScreenProps {
  // opens a meeting's detail over the window
  onOpenMeeting: (id: string) => void;
}

// What the library holds in three tabs, searched, sorted and grouped.
export function LibraryScreen({ onOpenMeeting }: LibraryScreenProps) {
  const stored = useAppStore((state) => state.meetings);
  const edits = useAppStore((state) => state.unsavedEdits);
  // a title the user changed reads as changed while the library has not stored it yet
  const meetings = useMemo(() => stored.map((meeting) => withUnsavedEdits(meeting, edits)), [stored, edits]);
  const transcripts = useAppStore((state) => state.transcripts);
  const fileJob = useAppStore((state) => state.fileTranscribe);
  const finishes = useMeetingFinishes();
  const [tab, setTab] = useState<LibraryTab>('meetings');
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<LibrarySort>('recent');
  const [menu, setMenu] = useState<string | null>(null);
  const [viewing, setViewing] = useState<DictationView | null>(null);
  const toolbar = useRef<HTMLDivElement | null>(null);
  const toolbarWidth = useElementWidth(toolbar);
  // the folder button's word only where the toolbar keeps one line with it
  const folderWord = toolbarWidth !== null && toolbarWidth >= FOLDER_WORD_TOOLBAR_PX;

  useEffect(() => {
    void useAppStore.getState().loadLibrary();
  }, []);

  useEffect(() => {
    if (menu === null) return undefined;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);

  const inTab = useMemo(() => tabMeetings(meetings, tab), [meetings, tab]);
  const startFile = () => void useAppStore.getState().startFileTranscribe();

  let list;
  if (tab === 'transcripts') {
    const shown = sortItems(
      transcripts.filter((item) => dictationMatches(item, search)),
      sort,
      (item) => item.filename,
    );
    list =
      shown.length === 0 ? (
        <p className={styles.empty}>
          {search ? 'No transcripts match your search' : "No dictations yet. Press your shortcut, start talking, and they'll show up here."}
        </p>
      ) : (
        groupItems(shown, sort).map((group) => (
          <section key={group.heading ?? 'all'} className={styles.group}>
            {group.heading && <h3 className={styles.groupHeading}>{group.heading}</h3>}
            <ul className={styles.list}>
              {group.items.map((item) => (
                <TranscriptRow key={item.id} dictation={item} onOpen={() => setViewing(item)} />
              ))}
            </ul>
          </section>
        ))
      );
  } else {
    const shown = sortItems(
      inTab.filter((item) => meetingMatches(item, search)),
      sort,
      (item) => item.title,
    );
    list =
      shown.length === 0 ? (
        search ? (
          <p className={styles.empty}>No results for your search</p>
        ) : tab === 'files' ? (
          <div className={styles.empty}>
            <p>No files yet. Pick an audio or video file and its transcript shows up here.</p>
            <Button variant="secondary" onClick={startFile}>
              Transcribe a file
            </Button>
          </div>
        ) : (
          <p className={styles.empty}>No meetings yet. Record your first one and it&apos;ll show up here.</p>
        )
      ) : (
        groupItems(shown, sort).map((group) => (
          <section key={group.heading ?? 'all'} className={styles.group}>
            {group.heading && <h3 className={styles.groupHeading}>{group.heading}</h3>}
            <ul className={styles.list}>
              {group.items.map((item) => (
                <MeetingRow
                  key={item.id}
                  meeting={item}
                  endKnown={transcriptEndKnown(item, finishes)}
                  menuOpen={menu === item.id}
                  onOpen={() => onOpenMeeting(item.id)}
                  onMenu={(open) => setMenu(open ? item.id : null)}
                />
              ))}
            </ul>
          </section>
        ))
      );
  }

  return (
    <div className={styles.screen}>
      <div ref={toolbar} className={styles.toolbar}>
        <label className={styles.search}>
          <Search size={14} aria-hidden="true" />
          <input
            type="search"
            placeholder={SEARCH_PLACEHOLDER[tab]}
            aria-label={SEARCH_PLACEHOLDER[tab]}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        </label>
        <Select
          className={styles.sort}
          aria-label="Sort"
          value={sort}
          options={[
            { value: 'recent', label: 'Recent' },
            { value: 'oldest', label: 'Oldest' },
            { value: 'title', label: 'Title' },
          ]}
          onChange={(value) => setSort(value as LibrarySort)}
        />
        {tab === 'files' && (
          <Button variant="secondary" onClick={startFile}>
            Transcribe a file
          </Button>
        )}
        <Button variant="ghost" title="Open the folder where your files are saved" aria-label="Open files folder" onClick={() => void openFilesFolder()}>
          <Folder size={14} aria-hidden="true" />
          {folderWord && <span>Open files folder</span>}
        </Button>
      </div>
      <h1 className={styles.heading}>Library</h1>
      <p className={styles.summaryLine}>{summaryLine(tab, inTab, transcripts)}</p>
      <SegmentedControl
        label="Library section"
        value={tab}
        tone={tab === 'transcripts' ? 'accent' : 'accent2'}
        options={[
          { value: 'meetings', label: 'Meetings' },
          { value: 'files', label: 'Files' },
          { value: 'transcripts', label: 'Transcripts' },
        ]}
        onChange={(value) => {
          setTab(value);
          setSearch('');
        }}
      />
      {tab === 'files' && fileJob && (
        <FileJobCard job={fileJob} onStop={() => void useAppStore.getState().cancelFileTranscribe()} />
      )}
      <div className={styles.lists}>{list}</div>
      {viewing && <TranscriptViewer dictation={viewing} onClose={() => setViewing(null)} />}
    </div>
  );
}
