import { Check, Copy } from 'lucide-react';
import { useEffect, useState } from 'react';
import { errorText, invoke, listen, writeClipboardText } from '../../bridge';
import { uiLog } from '../../bridge';
import { Button } from '../../kit';
import { useAppStore } from '../../stores/app';
import { countdownText, pairingDigits } from './settingsForm';
import styles from './Settings.module.css';

const COPIED_MS = 2_000;

// Pairing the browser extension: a code with its countdown, or the paired note.
export function PairingPanel() {
  const [code, setCode] = useState<{ code: string; expiresAt: number } | null>(null);
  const [paired, setPaired] = useState(false);
  const [failed, setFailed] = useState(false);
  const [copied, setCopied] = useState(false);
  const [now, setNow] = useState(() => Date.now());

  useEffect(
    () =>
      listen('meet:paired', () => {
        setPaired(true);
        setCode(null);
      }),
    [],
  );

  useEffect(() => {
    if (!code) return undefined;
    const timer = setInterval(() => {
      const at = Date.now();
      setNow(at);
      if (at >= code.expiresAt) setCode(null);
    }, 1_000);
    return () => clearInterval(timer);
  }, [code]);

  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const request = async () => {
    setFailed(false);
    setCopied(false);
    try {
      const reply = await invoke('meet_pairing_code');
      const at = Date.now();
      setNow(at);
      setPaired(false);
      setCode({ code: reply.code, expiresAt: at + reply.expiresInSecs * 1000 });
    } catch (error) {
      void uiLog(`meet: pairing code FAILED: ${errorText(error)}`);
      setFailed(true);
    }
  };

  const copy = async () => {
    if (!code) return;
    if (await writeClipboardText(code.code)) setCopied(true);
    else useAppStore.getState().showToast('Copy failed');
  };

  if (paired) {
    return (
      <div className={styles.pairing}>
        <p className={styles.accentText}>
          <Check size={14} aria-hidden="true" /> Connected. Names come through in your next Google Meet meeting.
        </p>
        <Button variant="ghost" onClick={() => void request()}>
          Pair again
        </Button>
      </div>
    );
  }
  if (code) {
    return (
      <div className={styles.pairing}>
        <p className={styles.code} data-testid="pairing-code">
          {pairingDigits(code.code)}
        </p>
        <p className={styles.hint}>Type this code in the ORVEL extension. It works for {countdownText(code.expiresAt - now)}.</p>
        <div className={styles.buttons}>
          <Button variant="ghost" onClick={() => void copy()}>
            {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />} {copied ? 'Copied' : 'Copy'}
          </Button>
          <Button variant="ghost" onClick={() => void request()}>
            New code
          </Button>
        </div>
      </div>
    );
  }
  return (
    <div className={styles.pairing}>
      {failed && <p className={styles.danger}>Couldn&apos;t make a code. Try again.</p>}
      <Button variant="secondary" onClick={() => void request()}>
        Show code
      </Button>
    </div>
  );
}
