import { Info } from 'lucide-react';
import type { Notice } from '../stores/app';
import styles from './Frame.module.css';

// The notices the user has not dismissed, at the top of the content: in the
// page's flow, so they cover nothing, and no toast or timer takes them away.
export function NoticeList({ notices, onDismiss }: { notices: readonly Notice[]; onDismiss: (id: number) => void }) {
  if (notices.length === 0) return null;
  return (
    <ul className={styles.notices} aria-label="Notices">
      {notices.map((notice) => (
        <li key={notice.id} className={styles.notice}>
          <Info size={16} aria-hidden="true" className={styles.noticeIcon} />
          <span className={styles.noticeText}>{notice.text}</span>
          <button type="button" className={styles.noticeDismiss} onClick={() => onDismiss(notice.id)}>
            Dismiss
          </button>
        </li>
      ))}
    </ul>
  );
}
