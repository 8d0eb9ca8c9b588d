import { Info } from 'lucide-react';
import type { Notice } from '../stores/app';
import styles from './Frame.module.css';

// Notices that say the same and are about the same, listed as one row that
// counts them, where the first of them came.
interface NoticeRow {
  notice: Notice;
  ids: number[];
}

export function noticeRows(notices: readonly Notice[]): NoticeRow[] {
  const rows: NoticeRow[] = [];
  for (const notice of notices) {
    const same = rows.find((row) => row.notice.text === notice.text && row.notice.kind === notice.kind);
    if (same) same.ids.push(notice.id);
    else rows.push({ notice, ids: [notice.id] });
  }
  return rows;
}

// The notices the user has not dismissed, at the top of the content: in the
// page's flow, so they cover nothing, and no toast or timer takes them away.
// A notice of audio kept in Recordings opens that folder.
export function NoticeList({
  notices,
  onDismiss,
  onOpenRecordings,
}: {
  notices: readonly Notice[];
  onDismiss: (id: number) => void;
  onOpenRecordings: () => void;
}) {
  if (notices.length === 0) return null;
  return (
    <ul className={styles.notices} aria-label="Notices">
      {noticeRows(notices).map(({ notice, ids }) => (
        <li key={notice.id} className={styles.notice}>
          <Info size={16} aria-hidden="true" className={styles.noticeIcon} />
          <span className={styles.noticeText}>
            {notice.text}
            {ids.length > 1 && (
              <span className={styles.noticeCount} aria-label={`${ids.length} times`}>
                {` ×${ids.length}`}
              </span>
            )}
          </span>
          {notice.kind === 'keptAudio' && (
            <button type="button" className={styles.noticeAction} onClick={onOpenRecordings}>
              Open Recordings
            </button>
          )}
          <button type="button" className={styles.noticeAction} onClick={() => ids.forEach(onDismiss)}>
            Dismiss
          </button>
        </li>
      ))}
    </ul>
  );
}
