import type { HomeDictation } from './HomeScreen';
import { Button, Dialog } from '../../kit';
import styles from './HomeScreen.module.css';

export interface DictationViewerProps {
  dictation: HomeDictation;
  when: string;
  onCopy: (text: string) => void;
  onClose: () => void;
}

// One dictation's whole text, line breaks kept, with Copy.
export function DictationViewer({ dictation, when, onCopy, onClose }: DictationViewerProps) {
  return (
    <Dialog
      title="Dictation"
      subtitle={when}
      layer="viewer"
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Close</Button>
          <Button variant="primary" onClick={() => onCopy(dictation.text)}>
            Copy
          </Button>
        </>
      }
    >
      <p className={styles.wholeText}>{dictation.text}</p>
    </Dialog>
  );
}
