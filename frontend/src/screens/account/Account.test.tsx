import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../../stores/app';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { finishingMeeting } from '../../test/finishingMeetings';
import { AccountScreen } from './AccountScreen';
import { useFeedbackDrafts } from '../../stores/feedbackDrafts';
import { FeedbackDialog } from './FeedbackDialog';
import { emailValid, messageValid } from './feedbackRules';
import { PolishBar } from '../library/PolishBar';
import { QuitFinishingDialog } from './QuitFinishingDialog';
import { UpdateToast } from './UpdateToast';
import { latestToast } from '../../test/toasts';
import { resetControllerForTests, startingRecording, useControllerStore, type Recording } from '../../stores/controller';

// A meeting the page records, started from a shortcut or a call.
const recordingMeeting = (over: Partial<Recording> = {}): Recording => ({
  ...startingRecording(1, 'meeting', false),
  captureId: 9,
  liveSession: 5,
  ...over,
});

let bridge: FakeBridge;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  useAppStore.setState({ toast: null, toastsWaiting: [], feedbackDialog: null, quitRequest: null, updateAnyway: 0, finishingMeetings: {}, unsavedDictations: [], unsavedEdits: [] });
  resetControllerForTests();
  useFeedbackDrafts.setState({ contact: { email: '', text: '' }, bug: { email: '', text: '' } });
  bridge = installFakeBridge();
});

describe('Account', { timeout: 30_000 }, () => {
  it('shows the version, says when up to date, and says when the check fails', async () => {
    vi.spyOn(window.__ORVEL__!, 'facility').mockImplementation(async (name) => (name === 'app.version' ? '1.7.3' : null));
    bridge.on('updater_check', () => null);
    const user = userEvent.setup();
    render(<AccountScreen />);
    expect(await screen.findByText('ORVEL 1.7.3')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Check for updates' }));
    await waitFor(() => expect(latestToast(useAppStore.getState())?.text).toBe("You're up to date"));
    bridge.on('updater_check', () => {
      throw { code: 'network', message: 'offline' };
    });
    await user.click(screen.getByRole('button', { name: 'Check for updates' }));
    await waitFor(() => expect(latestToast(useAppStore.getState())).toMatchObject({ text: 'Could not check for updates right now', durationMs: 3000 }));
  });

  it('keeps "ORVEL" when the version cannot be read, and the button is off while checking', async () => {
    vi.spyOn(window.__ORVEL__!, 'facility').mockRejectedValue('no');
    let answer: (value: null) => void = () => {};
    bridge.on('updater_check', () => new Promise((resolve) => (answer = resolve)));
    render(<AccountScreen />);
    expect(screen.getByText('ORVEL')).toBeInTheDocument();
    expect(screen.getByText('support@orvel.app')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeDisabled();
    await act(async () => answer(null));
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeEnabled();
  });
});

describe('feedback', { timeout: 30_000 }, () => {
  it.each([
    ['a'.repeat(4000), true],
    ['a'.repeat(4001), false],
    ['   ', false],
    ['😀'.repeat(4000), true],
  ])('message %# valid: %s', (text, valid) => expect(messageValid(text)).toBe(valid));

  it.each([
    ['dana@example.com', true],
    [' dana@example.com ', true],
    [`${'a'.repeat(242)}@example.com`, true],
    [`${'a'.repeat(243)}@example.com`, false],
    ['dana@example.c0m', false],
    ['dana@example.c', false],
    ['da na@example.com', false],
    ['dana(x)@example.com', false],
    ['dana@@example.com', false],
  ])('email %# valid: %s', (email, valid) => expect(emailValid(email)).toBe(valid));

  it('contact: the email error after leaving the field, send, and the sent text; the draft is emptied after', async () => {
    bridge.on('feedback_send_contact', () => null);
    const user = userEvent.setup();
    useAppStore.setState({ feedbackDialog: 'contact' });
    render(<FeedbackDialog />);
    expect(screen.getByText('Your message goes to support@orvel.app, and we answer by email.')).toBeInTheDocument();
    const email = screen.getByRole('textbox', { name: 'Your email' });
    expect(email).toHaveFocus();
    await user.type(email, 'dana@example');
    await user.tab();
    expect(screen.getByText('Enter an email address we can answer.')).toBeInTheDocument();
    await user.type(email, '.com');
    expect(screen.queryByText('Enter an email address we can answer.')).toBeNull();
    expect(screen.getByRole('button', { name: 'Send' })).toBeDisabled();
    await user.type(screen.getByRole('textbox', { name: 'Message' }), ' Hello there ');
    expect(screen.getByTestId('feedback-counter')).toHaveTextContent('11 / 4,000');
    await user.click(screen.getByRole('button', { name: 'Send' }));
    expect(await screen.findByText('Sent. We will answer at dana@example.com.')).toBeInTheDocument();
    expect(bridge.argsOf('feedback_send_contact')).toEqual([{ email: 'dana@example.com', message: ' Hello there ' }]);
    await user.click(screen.getAllByRole('button', { name: 'Close' })[1]!);
    expect(useFeedbackDrafts.getState().contact).toEqual({ email: '', text: '' });
  });

  it('keeps the text when closed unsent, and over the limit warns and disables Send', async () => {
    const user = userEvent.setup();
    act(() => useAppStore.setState({ feedbackDialog: 'bug' }));
    const view = render(<FeedbackDialog />);
    expect(screen.getByText('Sent anonymously, with your app and Linux version.')).toBeInTheDocument();
    const text = screen.getByRole('textbox', { name: 'What happened?' });
    fireEvent.change(text, { target: { value: 'x'.repeat(4001) } });
    expect(screen.getByText('Keep it under 4,000 characters.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Send' })).toBeDisabled();
    fireEvent.change(text, { target: { value: 'It crashed' } });
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(useAppStore.getState().feedbackDialog).toBeNull();
    act(() => useAppStore.setState({ feedbackDialog: 'bug' }));
    view.rerender(<FeedbackDialog />);
    expect(screen.getByRole('textbox', { name: 'What happened?' })).toHaveValue('It crashed');
  });

  it.each([
    ['network', "Couldn't send: no connection. Your text is still here."],
    ['too_many_requests', 'Too many messages from this connection in the last hour. Your text is still here; try again later.'],
    ['server', "Couldn't send right now. Your text is still here. Try again in a few minutes."],
    [null, "Couldn't send right now. Your text is still here. Try again in a few minutes."],
  ])('a failed send (%s) keeps the text and says why', async (code, message) => {
    bridge.on('feedback_send_bug_report', () => {
      throw code === null ? 'refused' : { code, message: 'x' };
    });
    act(() => useAppStore.setState({ feedbackDialog: 'bug' }));
    render(<FeedbackDialog />);
    const user = userEvent.setup();
    await user.type(screen.getByRole('textbox', { name: 'What happened?' }), 'It froze');
    await user.click(screen.getByRole('button', { name: 'Send' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(message);
    expect(screen.getByRole('textbox', { name: 'What happened?' })).toHaveValue('It froze');
    bridge.on('feedback_send_bug_report', () => null);
    await user.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText("Sent. Thank you. The report is anonymous, so we can't answer it. For an answer, use Contact us.")).toBeInTheDocument();
  });

  it('while sending, Escape, Cancel and close do nothing', async () => {
    let answer: (value: null) => void = () => {};
    bridge.on('feedback_send_bug_report', () => new Promise((resolve) => (answer = resolve)));
    act(() => useAppStore.setState({ feedbackDialog: 'bug' }));
    render(<FeedbackDialog />);
    fireEvent.change(screen.getByRole('textbox', { name: 'What happened?' }), { target: { value: 'Slow' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(await screen.findByText('Sending...')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(useAppStore.getState().feedbackDialog).toBe('bug');
    await act(async () => answer(null));
  });
});

describe('the update toast', { timeout: 30_000 }, () => {
  it('offers, downloads with progress, ignores a second offer meanwhile, installs', async () => {
    let finish: () => void = () => {};
    bridge.on('updater_install', () => new Promise((resolve) => (finish = () => resolve(null))));
    render(<UpdateToast />);
    expect(screen.queryByRole('status')).toBeNull();
    act(() => bridge.deliver('updater:available', { version: '1.8.0', notes: null, date: null }));
    expect(screen.getByText('ORVEL 1.8.0 is ready to install.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Install and restart' }));
    expect(bridge.argsOf('updater_install')).toEqual([{ force: false }]);
    expect(screen.getByText('Downloading update...')).toBeInTheDocument();
    act(() => bridge.deliver('updater:progress', { phase: 'download', pct: 42 }));
    expect(screen.getByText('Downloading update (42%)...')).toBeInTheDocument();
    act(() => bridge.deliver('updater:available', { version: '1.9.0', notes: null, date: null }));
    expect(screen.getByText('Downloading update (42%)...')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Dismiss update notice' })).toBeNull();
    act(() => bridge.deliver('updater:progress', { phase: 'install', pct: 100 }));
    expect(screen.getByText('Installing. ORVEL will restart itself in a moment.')).toBeInTheDocument();
    await act(async () => finish());
  });

  it('a failure shows the error with Try again and logs; a finishing meeting goes back to the offer; dismiss hides until the next offer', async () => {
    bridge.on('updater_install', () => {
      throw { code: 'download', message: 'signature mismatch' };
    });
    render(<UpdateToast />);
    act(() => bridge.deliver('updater:available', { version: '1.8.0', notes: null, date: null }));
    fireEvent.click(screen.getByRole('button', { name: 'Install and restart' }));
    expect(await screen.findByText('The update could not be installed.')).toBeInTheDocument();
    expect(screen.getByText('Check your connection and try again. Nothing on your computer changed.')).toBeInTheDocument();
    expect(bridge.logLines()).toContain('updater_install failed: signature mismatch');
    bridge.on('updater_install', () => {
      throw { code: 'meeting_finishing', message: 'finishing' };
    });
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('ORVEL 1.8.0 is ready to install.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss update notice' }));
    expect(screen.queryByRole('status')).toBeNull();
    act(() => bridge.deliver('updater:available', { version: '1.8.1', notes: null, date: null }));
    expect(screen.getByText('ORVEL 1.8.1 is ready to install.')).toBeInTheDocument();
  });
});

describe('the quit dialog', { timeout: 30_000 }, () => {
  it('while finishing asks, and reads "has finished" once the last session is done', async () => {
    bridge.on('app_quit', () => null);
    render(<QuitFinishingDialog />);
    act(() => useAppStore.getState().setQuitRequest({ pendingSecs: 40, etaSecs: 20, sessions: [4], action: 'quit', pending: [] }));
    expect(screen.getByRole('alertdialog')).toHaveTextContent("A meeting's transcript is still finishing");
    expect(screen.getByText("About 20 s left. If you quit now, the last 40 s of it won't be transcribed.")).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Keep ORVEL open' })).toBeInTheDocument();
    act(() => useAppStore.setState({ quitRequest: { pendingSecs: 40, etaSecs: 20, sessions: [], action: 'quit', pending: [] } }));
    expect(screen.getByText("The meeting's transcript has finished")).toBeInTheDocument();
    expect(screen.getByText('Nothing is left to transcribe.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Quit' }));
    await waitFor(() => expect(bridge.count('app_quit')).toBe(1));
  });

  // The question over a finishing meeting's detail reads what the detail's
  // banner reads (the meeting's last report, not the quit's), and both count
  // down.
  it('says what the meeting still owes as the detail says it, counting down', () => {
    vi.useFakeTimers();
    try {
      useAppStore.setState({
        meetings: [],
        unsavedDictations: [],
        meetingPolishes: {},
        finishingMeetings: finishingMeeting(
          7,
          { phase: 'saved', meetingId: 'meeting-9', failures: 0, error: null },
          { pendingSecs: 8, etaSecs: 6, reportedAt: Date.now() },
          { session: 4 },
        ),
      });
      render(
        <>
          <PolishBar meetingId="meeting-9" />
          <QuitFinishingDialog />
        </>,
      );
      act(() => useAppStore.getState().setQuitRequest({ pendingSecs: 20, etaSecs: 7, sessions: [4], action: 'quit', pending: [] }));
      const dialog = () => screen.getByRole('alertdialog');
      const banner = () => screen.getByText(/^Finishing the last/);
      expect(dialog()).toHaveTextContent("About 6 s left. If you quit now, the last 8 s of “Recorded meeting” won't be transcribed.");
      expect(banner()).toHaveTextContent('Finishing the last 8 s of this meeting, about 6 s left.');
      act(() => vi.advanceTimersByTime(3_000));
      expect(dialog()).toHaveTextContent("About 3 s left. If you quit now, the last 4 s of “Recorded meeting” won't be transcribed.");
      expect(banner()).toHaveTextContent('Finishing the last 4 s of this meeting, about 3 s left.');
    } finally {
      vi.useRealTimers();
    }
  });

  it('says what is not stored yet, also once the last session finished, and never "Nothing is left"', async () => {
    bridge.on('app_quit', () => null);
    const line = { text: 'late words', speaker: 'Me', speakerId: 0, timestamp: '00:02', provisional: false };
    useAppStore.setState({
      meetings: [],
      unsavedDictations: [{ save: 1, text: 'Call the bank' }],
      finishingMeetings: finishingMeeting(
        7,
        { phase: 'saved', meetingId: 'meeting-9', failures: 0, error: null },
        { done: true, etaSecs: 0 },
        { session: 4, title: 'Weekly sync', unstored: [line, line] },
      ),
    });
    render(<QuitFinishingDialog />);
    act(() => useAppStore.getState().setQuitRequest({ pendingSecs: 0, etaSecs: 0, sessions: [], action: 'quit', pending: [] }));
    expect(screen.getByRole('alertdialog')).toHaveTextContent("Some of your work isn't saved yet");
    expect(screen.queryByText('Nothing is left to transcribe.')).toBeNull();
    expect(screen.getByText('If you quit now, ORVEL saves what it heard the next time it starts.')).toBeInTheDocument();
    expect(
      Array.from(screen.getByRole('list', { name: 'Not saved yet' }).querySelectorAll('li')).map((item) => item.textContent),
    ).toEqual(['2 lines of “Weekly sync”', 'a dictation: “Call the bank”']);
    act(() => useAppStore.setState({ unsavedDictations: [], finishingMeetings: {} }));
    expect(screen.getByText('Nothing is left to transcribe.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Quit' }));
    await waitFor(() => expect(bridge.count('app_quit')).toBe(1));
  });

  it.each([
    { action: 'quit' as const, confirm: 'Quit' },
    { action: 'update' as const, confirm: 'Update and restart' },
  ])('asked for a dictation whose save waits, says the work is saved once it is ($action)', ({ action, confirm }) => {
    useAppStore.setState({ meetings: [], finishingMeetings: {}, unsavedDictations: [{ save: 1, text: 'Call the bank' }] });
    render(<QuitFinishingDialog />);
    const pending = [{ kind: 'dictation-save' as const, label: 'a dictation: “Call the bank”' }];
    act(() => useAppStore.getState().setQuitRequest({ pendingSecs: 0, etaSecs: null, sessions: [], action, pending }));
    expect(screen.getByRole('alertdialog')).toHaveTextContent("Some of your work isn't saved yet");
    act(() => useAppStore.setState({ unsavedDictations: [] }));
    const dialog = screen.getByRole('alertdialog');
    expect(dialog).toHaveTextContent('Your work is saved');
    expect(dialog).toHaveTextContent('Nothing is left to save.');
    expect(dialog).not.toHaveTextContent('transcri');
    expect(screen.queryByRole('list', { name: 'Not saved yet' })).toBeNull();
    expect(screen.getByRole('button', { name: confirm })).toBeInTheDocument();
  });

  // What a meeting cut off by the quit misses is the back end's to mark: the
  // page only ends the app.
  it.each([
    { action: 'quit' as const, confirm: 'Quit anyway', ends: 'app_quit' },
    { action: 'update' as const, confirm: 'Update anyway', ends: null },
  ])('"$confirm" while a saved meeting finishes leaves its cut-short mark to the back end', async ({ action, confirm, ends }) => {
    const order: string[] = [];
    bridge
      .on('app_quit', () => {
        order.push('app_quit');
        return null;
      })
      .on('library_mark_meeting_untranscribed', ({ id, seconds }) => {
        order.push(`mark ${id} ${seconds}`);
        return null;
      });
    useAppStore.setState({
      meetings: [],
      unsavedDictations: [],
      finishingMeetings: finishingMeeting(
        7,
        { phase: 'saved', meetingId: 'meeting-9', failures: 0, error: null },
        { pendingSecs: 30 },
        { session: 4 },
      ),
    });
    render(<QuitFinishingDialog />);
    act(() => useAppStore.getState().setQuitRequest({ pendingSecs: 30, etaSecs: null, sessions: [4], action, pending: [] }));
    expect(screen.getByRole('alertdialog')).toHaveTextContent("the last 30 s of “Recorded meeting” won't be transcribed");
    fireEvent.click(screen.getByRole('button', { name: confirm }));
    if (ends) await waitFor(() => expect(order).toEqual([ends]));
    else await waitFor(() => expect(useAppStore.getState().updateAnyway).toBe(1));
    expect(order).not.toContain('mark meeting-9 30');
  });

  it('while a meeting records says the recording stops, for a quit and for an update', async () => {
    bridge.on('app_quit', () => null);
    useControllerStore.setState({ recording: recordingMeeting() });
    render(<QuitFinishingDialog />);
    act(() =>
      useAppStore.getState().setQuitRequest({ pendingSecs: 0, etaSecs: null, sessions: [], action: 'update', recording: true, pending: [] }),
    );
    expect(screen.getByRole('alertdialog')).toHaveTextContent('A meeting is still recording');
    expect(screen.getByText('If you update now, the recording stops here.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Update anyway' })).toBeInTheDocument();
    act(() =>
      useAppStore.getState().setQuitRequest({ pendingSecs: 0, etaSecs: null, sessions: [], action: 'quit', recording: true, pending: [] }),
    );
    expect(screen.getByText('If you quit now, the recording stops here.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Quit anyway' }));
    await waitFor(() => expect(bridge.count('app_quit')).toBe(1));
  });

  // The question reads what records, finishes and is not stored now, not
  // only the request that opened it.
  const dictationSaved = { name: 'the dictation it was asked for is saved', run: () => useAppStore.setState({ unsavedDictations: [] }) };
  const sessionDone = { name: 'the session it was asked for finished', run: () => useAppStore.getState().settleQuitRequest({ session: 4, pendingSecs: 0, etaSecs: 0, done: true, failed: false }) };
  const meetingStarts = { name: 'a meeting starts', run: () => useControllerStore.setState({ recording: recordingMeeting({ auto: true, callStart: true }) }) };
  const meetingStops = {
    name: 'the meeting is stopped and finishes',
    run: () => {
      useControllerStore.setState({ recording: null });
      useAppStore.setState((state) => ({
        finishingMeetings: {
          ...state.finishingMeetings,
          ...finishingMeeting(9, { phase: 'saved', meetingId: 'meeting-2', failures: 0, error: null }, { pendingSecs: 240, etaSecs: 60, reportedAt: Date.now() }, { session: 5, title: 'Design review' }),
        },
      }));
    },
  };
  const editRefused = {
    name: 'a library edit is refused',
    run: () => useAppStore.setState({ unsavedEdits: [{ id: 1, key: 'k-1', edit: { kind: 'title', meetingId: 'm', title: 'Roadmap' }, failures: 1, givenUp: false }] }),
  };
  it.each([
    { request: 'a dictation not saved', steps: [dictationSaved, meetingStarts], title: 'A meeting is still recording', confirm: 'Quit anyway' },
    { request: 'a meeting finishing', steps: [sessionDone, meetingStarts], title: 'A meeting is still recording', confirm: 'Quit anyway' },
    { request: 'a meeting finishing', steps: [sessionDone, meetingStarts, meetingStops], title: "A meeting's transcript is still finishing", confirm: 'Quit anyway', lead: "the last 4 min of “Design review” won't be transcribed" },
    { request: 'a meeting finishing', steps: [meetingStarts], title: 'A meeting is still recording', confirm: 'Quit anyway', lead: "If you quit now, the recording stops here and the last 30 s of “Weekly sync” won't be transcribed." },
    { request: 'a meeting finishing', steps: [meetingStarts, meetingStops], title: "A meeting's transcript is still finishing", confirm: 'Quit anyway', lead: "of “Weekly sync” and “Design review” won't be transcribed" },
    { request: 'a meeting finishing', steps: [meetingStarts, sessionDone], title: 'A meeting is still recording', confirm: 'Quit anyway', lead: 'If you quit now, the recording stops here.' },
    { request: 'a dictation not saved', steps: [dictationSaved, editRefused], title: "Some of your work isn't saved yet", confirm: 'Quit anyway', lead: 'Saving it is tried again.' },
    { request: 'a meeting finishing', steps: [sessionDone], title: "The meeting's transcript has finished", confirm: 'Quit' },
  ].map((order) => ({ ...order, name: [order.request, ...order.steps.map((step) => step.name)].join(', then ') })))(
    'asked for $name: "$title"',
    async ({ request, steps, title, confirm, lead }) => {
    bridge.on('app_quit', () => null);
    render(<QuitFinishingDialog />);
    const dictation = request === 'a dictation not saved';
    if (dictation) act(() => useAppStore.setState({ unsavedDictations: [{ save: 1, text: 'Call the bank' }] }));
    else {
      const finishing = finishingMeeting(4, { phase: 'saved', meetingId: 'meeting-1', failures: 0, error: null }, { pendingSecs: 30 }, { session: 4, title: 'Weekly sync' });
      act(() => useAppStore.setState({ finishingMeetings: finishing }));
    }
    act(() =>
      useAppStore.getState().setQuitRequest({
        pendingSecs: dictation ? 0 : 30,
        etaSecs: null,
        sessions: dictation ? [] : [4],
        action: 'quit',
        pending: dictation ? [{ kind: 'dictation-save', label: 'a dictation: “Call the bank”' }] : [],
      }),
    );
    for (const step of steps) act(() => step.run());
    expect(screen.getByRole('alertdialog')).toHaveTextContent(title);
    if (lead) expect(screen.getByRole('alertdialog')).toHaveTextContent(lead);
    fireEvent.click(screen.getByRole('button', { name: confirm }));
    await waitFor(() => expect(bridge.count('app_quit')).toBe(1));
    },
  );

  it('"Update anyway" installs with force; "Not now" cancels', async () => {
    bridge.on('updater_install', () => null);
    render(
      <>
        <QuitFinishingDialog />
        <UpdateToast />
      </>,
    );
    act(() => bridge.deliver('updater:available', { version: '1.8.0', notes: null, date: null }));
    act(() => useAppStore.getState().setQuitRequest({ pendingSecs: 30, etaSecs: 0, sessions: [4], action: 'update', pending: [] }));
    expect(screen.getByText("If you update now, the last 30 s of it won't be transcribed.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Update anyway' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    await waitFor(() => expect(bridge.argsOf('updater_install')).toEqual([{ force: true }]));
    act(() => useAppStore.getState().setQuitRequest({ pendingSecs: 30, etaSecs: 0, sessions: [], action: 'update', pending: [] }));
    expect(screen.getByRole('button', { name: 'Update and restart' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Not now' }));
    expect(useAppStore.getState().quitRequest).toBeNull();
  });
});
