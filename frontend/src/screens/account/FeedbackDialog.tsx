import { AlertCircle, Bug, Loader2, Mail, X } from 'lucide-react';
import { useId, useState } from 'react';
import { errorCode, invoke } from '../../bridge';
import { Button, formatCount } from '../../kit';
import { ModalDialog } from '../../kit/Dialog';
import { useLatest } from '../../kit/useLatest';
import { classNames } from '../../kit/classNames';
import dialogStyles from '../../kit/Dialog.module.css';
import { useAppStore } from '../../stores/app';
import { useFeedbackDrafts, type FeedbackDraft, type FeedbackKind } from '../../stores/feedbackDrafts';
import { EXAMPLE_EMAIL, MESSAGE_LIMIT, SUPPORT_EMAIL, emailValid, messageLength, messageValid, sendFailureText } from './feedbackRules';
import styles from './Account.module.css';

type Kind = FeedbackKind;

type Phase = 'editing' | 'sending' | 'sent' | 'failed';

const TEXTS = {
  contact: {
    title: 'Contact us',
    lead: `Your message goes to ${SUPPORT_EMAIL}, and we answer by email.`,
    label: 'Message',
    placeholder: 'How can we help?',
  },
  bug: {
    title: 'Report a bug',
    lead: 'Tell us what happened, and what you expected instead.',
    label: 'What happened?',
    placeholder: 'What you did, what you saw, what you expected.',
  },
} as const;

// The contact form and the anonymous bug report, opened from the sidebar.
export function FeedbackDialog() {
  const kind = useAppStore((state) => state.feedbackDialog);
  if (!kind) return null;
  return <FeedbackForm key={kind} kind={kind} />;
}

function FeedbackForm({ kind }: { kind: Kind }) {
  const draft = useFeedbackDrafts((state) => state[kind]);
  const [phase, setPhase] = useState<Phase>('editing');
  const [failure, setFailure] = useState<string | null>(null);
  const [emailLeft, setEmailLeft] = useState(false);
  const [sentTo, setSentTo] = useState('');
  const titleId = useId();
  const phaseRef = useLatest(phase);

  const setDraft = (change: Partial<FeedbackDraft>) => useFeedbackDrafts.setState((all) => ({ [kind]: { ...all[kind], ...change } }) as never);

  const close = () => {
    if (phaseRef.current === 'sending') return;
    if (phaseRef.current === 'sent') setDraft({ email: '', text: '' });
    useAppStore.getState().setFeedbackDialog(null);
  };

  const length = messageLength(draft.text);
  const over = length > MESSAGE_LIMIT;
  const emailOk = kind === 'bug' || emailValid(draft.email);
  const canSend = messageValid(draft.text) && emailOk && phase !== 'sending';
  const showEmailError = kind === 'contact' && emailLeft && draft.email !== '' && !emailValid(draft.email);

  const send = async () => {
    if (!canSend) return;
    setPhase('sending');
    setFailure(null);
    try {
      if (kind === 'contact') {
        await invoke('feedback_send_contact', { email: draft.email.trim(), message: draft.text });
        setSentTo(draft.email.trim());
      } else {
        await invoke('feedback_send_bug_report', { description: draft.text });
      }
      setPhase('sent');
    } catch (error) {
      setFailure(errorCode(error));
      setPhase('failed');
    }
  };

  const texts = TEXTS[kind];
  const Glyph = kind === 'contact' ? Mail : Bug;
  return (
    <ModalDialog layer="feedback" onEscape={close} labelledBy={titleId} className={classNames(styles.feedback, styles.padded)}>
        <span className={styles.accentLine} aria-hidden="true" />
        <header className={styles.feedbackHead}>
          <Glyph size={16} aria-hidden="true" />
          <h2 id={titleId} className={dialogStyles.title}>
            {texts.title}
          </h2>
          <button type="button" className={styles.close} aria-label="Close" onClick={close}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        {phase === 'sent' ? (
          <>
            <p className={styles.sent}>
              {kind === 'contact'
                ? `Sent. We will answer at ${sentTo}.`
                : "Sent. Thank you. The report is anonymous, so we can't answer it. For an answer, use Contact us."}
            </p>
            <footer className={dialogStyles.footer}>
              <Button variant="primary" onClick={close}>
                Close
              </Button>
            </footer>
          </>
        ) : (
          <form
            className={styles.form}
            onSubmit={(event) => {
              event.preventDefault();
              void send();
            }}
          >
            <p className={styles.lead}>{texts.lead}</p>
            {kind === 'contact' && (
              <label className={styles.label}>
                Your email
                <input
                  data-autofocus
                  type="email"
                  className={styles.input}
                  placeholder={EXAMPLE_EMAIL}
                  value={draft.email}
                  onChange={(event) => setDraft({ email: event.target.value })}
                  onBlur={() => setEmailLeft(true)}
                />
              </label>
            )}
            {showEmailError && <p className={styles.error}>Enter an email address we can answer.</p>}
            <label className={styles.label}>
              {texts.label}
              <textarea
                data-autofocus={kind === 'bug' ? true : undefined}
                className={styles.textarea}
                placeholder={texts.placeholder}
                value={draft.text}
                onChange={(event) => setDraft({ text: event.target.value })}
              />
            </label>
            <div className={styles.counterRow}>
              {kind === 'bug' && <span className={styles.note}>Sent anonymously, with your app and Linux version.</span>}
              {over && <span className={styles.warning}>Keep it under 4,000 characters.</span>}
              <span className={classNames(styles.counter, over && styles.warning)} data-testid="feedback-counter">
                {formatCount(length)} / {formatCount(MESSAGE_LIMIT)}
              </span>
            </div>
            {phase === 'failed' && (
              <p className={styles.error} role="alert">
                <AlertCircle size={14} aria-hidden="true" /> {sendFailureText(failure)}
              </p>
            )}
            <footer className={dialogStyles.footer}>
              <Button variant="ghost" onClick={close}>
                Cancel
              </Button>
              <Button variant="primary" type="submit" disabled={!canSend}>
                {phase === 'sending' ? (
                  <>
                    <Loader2 size={14} className={styles.spin} aria-hidden="true" /> Sending...
                  </>
                ) : phase === 'failed' ? (
                  'Try again'
                ) : (
                  'Send'
                )}
              </Button>
            </footer>
          </form>
        )}
    </ModalDialog>
  );
}
