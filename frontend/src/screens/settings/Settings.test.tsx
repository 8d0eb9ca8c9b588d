import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings } from '../../rules/settings';
import { useAppStore } from '../../stores/app';
import { listenModelEvents, useModelStore } from '../../stores/models';
import { resetSettingsForTests, useSettingsStore } from '../../stores/settings';
import { installFakeBridge, settle, type FakeBridge } from '../../test/fakeBridge';
import { SettingsScreen } from './SettingsScreen';
import { UNSUPPORTED_KEY_TEXT, capturePress, type KeyPress } from './shortcutCapture';
import { latestToast, recordToasts } from '../../test/toasts';

let bridge: FakeBridge;
let facilityAnswers: Record<string, unknown>;
let facilityCalls: { name: string; args: Record<string, unknown> | undefined }[];

function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  window.dispatchEvent(new Event('resize'));
}

// The toasts asked for from now on, in order.
function toastsShown() {
  const { said: shown, stop } = recordToasts(useAppStore);
  return { shown, stop };
}

function openSection(name: string) {
  fireEvent.click(within(screen.getByRole('navigation', { name: 'Settings sections' })).getByRole('button', { name }));
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  resetSettingsForTests();
  setWidth(1024);
  useSettingsStore.setState({ config: defaultSettings(), loaded: true });
  useAppStore.setState({ toast: null, toastsWaiting: [], hotkeyFailures: { dictate: false, meeting: false } });
  useModelStore.setState({ downloadedModels: ['large-v3-turbo-q5_0'], modelStatus: 'ready', engineDevice: { kind: 'gpu', fallback: false }, computeDevices: [] });
  facilityAnswers = {};
  facilityCalls = [];
  bridge = installFakeBridge()
    .on('system_set_hotkeys', () => ({ dictate: true, meeting: true }))
    .on('engine_list_downloaded_models', () => useModelStore.getState().downloadedModels)
    .on('capture_list_inputs', () => [
      { id: '3', name: 'USB mic', isDefault: false },
      { id: '5', name: 'Laptop mic', isDefault: true },
    ]);
  const native = window.__ORVEL__!;
  const original = native.facility.bind(native);
  native.facility = async (name, args) => {
    facilityCalls.push({ name, args });
    if (name in facilityAnswers) {
      const answer = facilityAnswers[name];
      if (answer instanceof Error) throw answer;
      return answer;
    }
    return original(name, args);
  };
});

afterEach(() => {
  vi.useRealTimers();
});

describe('shortcut keys', () => {
  const press = (over: Partial<KeyPress>): KeyPress => ({ code: '', key: '', ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...over });

  it.each([
    [press({ code: 'KeyK', key: 'K', ctrlKey: true, shiftKey: true }), { kind: 'combination', combination: 'ctrl+shift+k' }],
    [press({ code: 'Digit1', key: '!', shiftKey: true, altKey: true }), { kind: 'combination', combination: 'shift+alt+1' }],
    [press({ code: 'KeyA', key: 'ש', ctrlKey: true }), { kind: 'combination', combination: 'ctrl+a' }],
    [press({ code: 'F12', key: 'F12', metaKey: true }), { kind: 'combination', combination: 'meta+f12' }],
    [press({ code: 'Space', key: ' ', ctrlKey: true, altKey: true }), { kind: 'combination', combination: 'ctrl+alt+space' }],
    [press({ code: 'KeyK', key: 'k' }), { kind: 'noModifier' }],
    [press({ code: 'ControlLeft', key: 'Control', ctrlKey: true }), { kind: 'modifier' }],
    [press({ code: 'BracketLeft', key: '[', ctrlKey: true }), { kind: 'unsupported', key: '[' }],
    [press({ code: 'Numpad1', key: '1', ctrlKey: true }), { kind: 'unsupported', key: '1' }],
    [press({ code: 'ArrowUp', key: 'ArrowUp', ctrlKey: true }), { kind: 'unsupported', key: 'arrowup' }],
  ])('%# reads as %o', (input, result) => expect(capturePress(input)).toEqual(result));
});

describe('Settings', { timeout: 30_000 }, () => {
  it('full: the four sections with their lines; narrow puts the sections on top', () => {
    render(<SettingsScreen />);
    expect(screen.getByRole('region', { name: 'Transcription' })).toHaveTextContent('How your speech becomes text.');
    expect(screen.getByText('Active')).toBeInTheDocument();
    openSection('Typing');
    expect(screen.getByText('How finished text is typed into your apps.')).toBeInTheDocument();
    expect(screen.getAllByRole('switch')).toHaveLength(4);
    openSection('Integrations');
    expect(screen.getByText('Where your files are saved, and the names in your meetings.')).toBeInTheDocument();
    expect(screen.getByTestId('settings').className).not.toMatch(/narrow/);
    act(() => setWidth(600));
    expect(screen.getByTestId('settings').className).toMatch(/narrow/);
  });

  it('opens on Recording with the inline warning when a shortcut failed to register', () => {
    useAppStore.setState({ hotkeyFailures: { dictate: true, meeting: false } });
    render(<SettingsScreen />);
    expect(screen.getByRole('region', { name: 'Recording' })).toBeInTheDocument();
    expect(screen.getAllByText('This shortcut is used by another app on your computer - pick a different one')).toHaveLength(1);
  });

  // A name typed with pauses is stored at each pause, so nothing typed is
  // lost, and "Saved" is said once, when the typing is finished.
  it.each([
    ['leaving the field', (field: HTMLElement) => fireEvent.blur(field)],
    ['Enter', (field: HTMLElement) => fireEvent.keyDown(field, { key: 'Enter' })],
  ])('a name typed with pauses says "Saved" once, on %s', async (_how, finish) => {
    useAppStore.getState().showToast('Earlier');
    vi.useFakeTimers();
    const toasts = toastsShown();
    render(<SettingsScreen />);
    openSection('Integrations');
    const field = screen.getByRole('textbox', { name: 'Your name' });
    fireEvent.focus(field);
    const typing: [string, number][] = [
      ['D', 300],
      ['Da', 1_000],
      ['Dan', 300],
      ['Dana', 2_000],
      ['Dana K', 2_000],
    ];
    for (const [value, pause] of typing) {
      fireEvent.change(field, { target: { value } });
      await act(async () => {
        vi.advanceTimersByTime(pause);
        await settle();
      });
    }
    expect(useSettingsStore.getState().config.profile.name).toBe('Dana K');
    expect(toasts.shown).toEqual([]);
    await act(async () => {
      finish(field);
      await settle();
    });
    expect(toasts.shown).toEqual(['Saved']);
    // finished again with nothing typed since: nothing more is said
    await act(async () => {
      vi.advanceTimersByTime(5_000);
      finish(field);
      await settle();
    });
    expect(toasts.shown).toEqual(['Saved']);
    toasts.stop();
  });

  it.each([
    ['stored', null, ['Saved']],
    ['not stored', { code: 'io_error', message: 'disk full' }, ["Couldn't save your settings: disk full"]],
  ])('a name finished before its pause ran out is saved at once, once: %s', async (_case, failure, said) => {
    useAppStore.getState().showToast('Earlier');
    vi.useFakeTimers();
    bridge.failSave = failure;
    const toasts = toastsShown();
    render(<SettingsScreen />);
    openSection('Integrations');
    const field = screen.getByRole('textbox', { name: 'Your name' });
    fireEvent.focus(field);
    for (const value of ['D', 'Da', 'Dan', 'Dana']) fireEvent.change(field, { target: { value } });
    await act(async () => {
      fireEvent.blur(field);
      await settle();
    });
    await act(async () => {
      vi.advanceTimersByTime(2_000);
      await settle();
    });
    expect(useSettingsStore.getState().config.profile.name).toBe('Dana');
    expect(bridge.count('system_set_hotkeys')).toBe(1);
    expect(toasts.shown).toEqual(said);
    toasts.stop();
  });

  it('says "Saved" only once the save is stored, and tells a failed save instead', async () => {
    useAppStore.getState().showToast('Earlier');
    const { said: shown, stop: unsubscribe } = recordToasts(useAppStore);
    bridge.failSave = { code: 'io_error', message: 'disk full' };
    render(<SettingsScreen />);
    openSection('Typing');
    fireEvent.click(screen.getByRole('switch', { name: 'Type in lowercase' }));
    await waitFor(() => expect(shown).toEqual(["Couldn't save your settings: disk full"]));
    unsubscribe();
  });

  it('three switches within a second show "Saved" once', async () => {
    // a "Saved" of an earlier test must not throttle this one
    useAppStore.getState().showToast('Earlier');
    const { said: shown, stop: unsubscribe } = recordToasts(useAppStore);
    render(<SettingsScreen />);
    openSection('Typing');
    for (const name of ['Remove the final period', 'Type in lowercase', 'Sound when Voice Typing finishes']) {
      fireEvent.click(screen.getByRole('switch', { name }));
    }
    await waitFor(() => expect(useSettingsStore.getState().config.feedback.doneSound).toBe(true));
    expect(useSettingsStore.getState().config.typing).toMatchObject({ stripFinalPeriod: true, forceLowercase: true });
    expect(shown).toEqual(['Saved']);
    unsubscribe();
  });

  it('a pending typed change is saved when the screen closes', async () => {
    vi.useFakeTimers();
    const view = render(<SettingsScreen />);
    openSection('Integrations');
    fireEvent.change(screen.getByRole('textbox', { name: 'Files folder' }), { target: { value: '/home/dana/Notes' } });
    view.unmount();
    await act(async () => settle());
    expect(useSettingsStore.getState().config.storage.exportDir).toBe('/home/dana/Notes');
    expect(latestToast(useAppStore.getState())).toBeNull();
  });

  // A folder typed key by key must never be in force half-typed: a transcript
  // finished meanwhile would be written into it.
  it.each([
    ['Enter', (field: HTMLElement) => fireEvent.keyDown(field, { key: 'Enter' })],
    ['leaving the field', (field: HTMLElement) => fireEvent.blur(field)],
  ])('a typed folder takes effect only when committed by %s', async (_how, commit) => {
    // a "Saved" of an earlier test must not throttle this one
    useAppStore.getState().showToast('Earlier');
    vi.useFakeTimers();
    render(<SettingsScreen />);
    openSection('Integrations');
    const field = screen.getByRole('textbox', { name: 'Obsidian folder' });
    fireEvent.focus(field);
    for (const value of ['/home/da', '/home/dana/Va', '/home/dana/Vault']) {
      fireEvent.change(field, { target: { value } });
      await act(async () => {
        vi.advanceTimersByTime(2_000);
        await settle();
      });
    }
    expect(useSettingsStore.getState().config.storage.mirrorDir).toBeNull();
    expect(bridge.count('system_set_hotkeys')).toBe(0);
    expect(field).toHaveValue('/home/dana/Vault');
    commit(field);
    await act(async () => settle());
    expect(useSettingsStore.getState().config.storage.mirrorDir).toBe('/home/dana/Vault');
    expect(bridge.count('system_set_hotkeys')).toBe(1);
    expect(latestToast(useAppStore.getState())?.text).toBe('Saved');
    // committing the same text again saves nothing
    fireEvent.blur(field);
    await act(async () => settle());
    expect(bridge.count('system_set_hotkeys')).toBe(1);
  });

  // A folder ORVEL cannot write to is refused when committed, with the
  // reason beside the field in place of "Saved"; exports would fail later.
  it.each([
    ['a relative path', 'Documents/Orvel', null, undefined, "Enter the folder's full path, starting with /."],
    ['a home shorthand', '~/Orvel', null, undefined, "Enter the folder's full path, starting with /."],
    [
      'a folder that does not exist and cannot be made',
      '/proc/nope',
      { code: 'folder_unusable', message: "/proc/nope does not exist, and it can't be created in /proc" },
      undefined,
      "ORVEL can't save files there: /proc/nope does not exist, and it can't be created in /proc",
    ],
    ['a usable folder', '/home/dana/Notes', null, '/home/dana/Notes', null],
    ['an empty field (the default)', '', null, null, null],
  ])('the Files folder: %s', async (_case, typed, refusal, saved, problem) => {
    useAppStore.getState().showToast('Earlier');
    useSettingsStore.setState({ config: { ...defaultSettings(), storage: { ...defaultSettings().storage, exportDir: '/home/dana/Old' } } });
    bridge.on('system_check_folder', () => (refusal ? Promise.reject(refusal) : null));
    render(<SettingsScreen />);
    openSection('Integrations');
    const field = screen.getByRole('textbox', { name: 'Files folder' });
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await act(async () => settle(20));
    const stored = useSettingsStore.getState().config.storage.exportDir;
    if (problem === null) {
      expect(stored).toBe(saved);
      expect(latestToast(useAppStore.getState())?.text).toBe('Saved');
      expect(screen.queryByRole('alert')).toBeNull();
    } else {
      expect(stored).toBe('/home/dana/Old');
      expect(latestToast(useAppStore.getState())?.text).toBe('Earlier');
      expect(screen.getByRole('alert')).toHaveTextContent(problem);
      expect(field).toHaveValue(typed);
      // mended, the problem goes and the folder is saved
      fireEvent.change(field, { target: { value: '/home/dana/Notes' } });
      bridge.on('system_check_folder', () => null);
      fireEvent.blur(field);
      await act(async () => settle(20));
      expect(useSettingsStore.getState().config.storage.exportDir).toBe('/home/dana/Notes');
      expect(screen.queryByRole('alert')).toBeNull();
    }
  });

  // Two folders committed one after the other, their checks answered in
  // either order: only the later one decides what is in force and what is
  // said beside the field.
  const ALPHA = '/home/dana/Alpha';
  const BETA = '/home/dana/Beta';
  const answerOrders = [
    [ALPHA, BETA],
    [BETA, ALPHA],
  ];
  const checkCases = answerOrders.flatMap((order) =>
    [true, false].flatMap((alphaUsable) =>
      [true, false].map((betaUsable) => [`${order.map((path) => path.slice(11)).join(' then ')} answer, Alpha ${alphaUsable ? 'usable' : 'refused'}, Beta ${betaUsable ? 'usable' : 'refused'}`, order, alphaUsable, betaUsable] as const),
    ),
  );
  it.each(checkCases)('folder checks: %s', async (_case, order, alphaUsable, betaUsable) => {
    useAppStore.getState().showToast('Earlier');
    useSettingsStore.setState({ config: { ...defaultSettings(), storage: { ...defaultSettings().storage, exportDir: '/home/dana/Old' } } });
    const usable: Record<string, boolean> = { [ALPHA]: alphaUsable, [BETA]: betaUsable };
    const answers = new Map<string, () => void>();
    bridge.on(
      'system_check_folder',
      ({ path }) =>
        new Promise<null>((resolve, reject) =>
          answers.set(path, () => (usable[path] ? resolve(null) : reject({ code: 'folder_unusable', message: `${path} can't be written to (Permission denied)` }))),
        ),
    );
    const seen: (string | null)[] = [];
    const unsubscribe = useSettingsStore.subscribe((state) => seen.push(state.config.storage.exportDir));
    render(<SettingsScreen />);
    openSection('Integrations');
    const field = screen.getByRole('textbox', { name: 'Files folder' });
    for (const typed of [ALPHA, BETA]) {
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.keyDown(field, { key: 'Enter' });
      await act(async () => settle(20));
    }
    for (const path of order) {
      await act(async () => {
        answers.get(path)!();
        await settle(20);
      });
    }
    unsubscribe();
    expect(seen).not.toContain(ALPHA);
    expect(useSettingsStore.getState().config.storage.exportDir).toBe(betaUsable ? BETA : '/home/dana/Old');
    expect(field).toHaveValue(BETA);
    if (betaUsable) {
      expect(screen.queryByRole('alert')).toBeNull();
    } else {
      expect(screen.getByRole('alert')).toHaveTextContent(`${BETA} can't be written to`);
      expect(screen.getByRole('alert')).not.toHaveTextContent(ALPHA);
    }
  });

  // Browse from a folder that was refused opens the chooser where a folder
  // can be picked: the one in force, or the chooser's own start without one.
  it.each([
    ['a folder in force', '/home/dana/Old', '/home/dana/Old'],
    ['the default folder', null, undefined],
  ])('Browse from a refused folder opens at %s', async (_case, inForce, opensAt) => {
    useSettingsStore.setState({ config: { ...defaultSettings(), storage: { ...defaultSettings().storage, exportDir: inForce } } });
    bridge.on('system_check_folder', () => Promise.reject({ code: 'folder_unusable', message: "/proc/nope does not exist, and it can't be created in /proc" }));
    facilityAnswers['dialog.open'] = null;
    render(<SettingsScreen />);
    openSection('Integrations');
    const field = screen.getByRole('textbox', { name: 'Files folder' });
    fireEvent.change(field, { target: { value: '/proc/nope' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await act(async () => settle(20));
    expect(screen.getByRole('alert')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Browse for the files folder' }));
    await act(async () => settle(20));
    const opened = facilityCalls.filter((call) => call.name === 'dialog.open');
    expect(opened).toHaveLength(1);
    expect(opened[0]!.args?.defaultPath).toBe(opensAt);
  });

  // What the field shows and what it says beside it always belong together,
  // whatever answers while the user types or browses: text typed while a
  // check runs stays, and a folder Browse picked is shown with its refusal.
  type FolderStep = 'type Alpha' | 'Enter' | 'type Beta' | 'answer' | 'browse Alpha';
  const folderOrders: [string, FolderStep[], boolean, { shown: string; inForce: string; alert: string | null }][] = [
    ['typed on while a usable folder is checked', ['type Alpha', 'Enter', 'type Beta', 'answer'], true, { shown: BETA, inForce: ALPHA, alert: null }],
    ['typed on while a refused folder is checked', ['type Alpha', 'Enter', 'type Beta', 'answer'], false, { shown: BETA, inForce: '/home/dana/Old', alert: null }],
    ['a refused folder picked by Browse over a typed one', ['type Beta', 'browse Alpha', 'answer'], false, { shown: ALPHA, inForce: '/home/dana/Old', alert: ALPHA }],
    ['a refused folder picked by Browse', ['browse Alpha', 'answer'], false, { shown: ALPHA, inForce: '/home/dana/Old', alert: ALPHA }],
    ['a usable folder picked by Browse over a typed one', ['type Beta', 'browse Alpha', 'answer'], true, { shown: ALPHA, inForce: ALPHA, alert: null }],
  ];
  it.each(folderOrders)('the field and its word agree: %s', async (_case, steps, usable, end) => {
    useSettingsStore.setState({ config: { ...defaultSettings(), storage: { ...defaultSettings().storage, exportDir: '/home/dana/Old' } } });
    let answer = () => {};
    bridge.on(
      'system_check_folder',
      ({ path }) =>
        new Promise<null>((resolve, reject) => {
          answer = () => (usable ? resolve(null) : reject({ code: 'folder_unusable', message: `${path} can't be written to (Permission denied)` }));
        }),
    );
    facilityAnswers['dialog.open'] = ALPHA;
    render(<SettingsScreen />);
    openSection('Integrations');
    const field = screen.getByRole('textbox', { name: 'Files folder' });
    for (const step of steps) {
      await act(async () => {
        if (step === 'type Alpha') fireEvent.change(field, { target: { value: ALPHA } });
        if (step === 'type Beta') fireEvent.change(field, { target: { value: BETA } });
        if (step === 'Enter') fireEvent.keyDown(field, { key: 'Enter' });
        if (step === 'browse Alpha') fireEvent.click(screen.getByRole('button', { name: 'Browse for the files folder' }));
        if (step === 'answer') answer();
        await settle(20);
      });
    }
    expect(field).toHaveValue(end.shown);
    expect(useSettingsStore.getState().config.storage.exportDir).toBe(end.inForce);
    if (end.alert === null) expect(screen.queryByRole('alert')).toBeNull();
    else expect(screen.getByRole('alert')).toHaveTextContent(`${end.alert} can't be written to`);
  });

  // Browse pressed with a half-typed folder: the field loses focus as the
  // button is pressed and again when the chooser takes the window; neither
  // may save the half-typed text. The chooser's answer decides.
  it.each([
    ['a folder chosen', '/home/dana/Chosen', '/home/dana/Chosen', '/home/dana/Chosen'],
    ['the chooser cancelled', null, null, '/home/da'],
  ])('Browse over a half-typed folder, %s', async (_case, chosen, saved, shown) => {
    let answer: (value: string | null) => void = () => {};
    facilityAnswers['dialog.open'] = new Promise((resolve) => (answer = resolve));
    const seen: (string | null)[] = [];
    const unsubscribe = useSettingsStore.subscribe((state) => seen.push(state.config.storage.exportDir));
    render(<SettingsScreen />);
    openSection('Integrations');
    const field = screen.getByRole('textbox', { name: 'Files folder' });
    const browse = screen.getByRole('button', { name: 'Browse for the files folder' });
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: '/home/da' } });
    fireEvent.mouseDown(browse);
    fireEvent.blur(field, { relatedTarget: browse });
    fireEvent.click(browse);
    await act(async () => settle(20));
    // the chooser is open: the window lost focus
    fireEvent.blur(field);
    await act(async () => settle(20));
    expect(seen).not.toContain('/home/da');
    await act(async () => {
      answer(chosen);
      await settle(20);
    });
    unsubscribe();
    expect(seen).not.toContain('/home/da');
    expect(useSettingsStore.getState().config.storage.exportDir).toBe(saved);
    expect(field).toHaveValue(shown);
  });

  describe('shortcut capture', () => {
    it('Ctrl+Shift+K is saved as ctrl+shift+k and shown as Ctrl + Shift + K; K alone does nothing', async () => {
      render(<SettingsScreen />);
      openSection('Recording');
      const field = screen.getByRole('textbox', { name: 'Voice Typing shortcut' });
      expect(field).toHaveValue('Ctrl + Alt + D');
      act(() => field.focus());
      expect(field).toHaveValue('Press keys…');
      await waitFor(() => expect(bridge.count('system_suspend_hotkeys')).toBe(1));
      fireEvent.keyDown(field, { code: 'KeyK', key: 'k' });
      expect(field).toHaveValue('Press keys…');
      fireEvent.keyDown(field, { code: 'KeyK', key: 'K', ctrlKey: true, shiftKey: true });
      await waitFor(() => expect(useSettingsStore.getState().config.capture.dictationHotkey).toBe('ctrl+shift+k'));
      expect(field).toHaveValue('Ctrl + Shift + K');
      expect(bridge.argsOf('system_set_hotkeys').at(-1)).toEqual({ dictate: 'ctrl+shift+k', meeting: 'ctrl+alt+m', holdMode: true });
      expect(bridge.logLines()).toEqual(
        expect.arrayContaining([
          'hotkey-capture: dictate field focused, suspending global hotkeys',
          "hotkey-capture: keydown key='k' mods='ctrl+shift' (dictate)",
          "hotkey-capture: captured 'ctrl+shift+k' (dictate)",
        ]),
      );
    });

    it('Ctrl alone then leaving restores the combination and registers again', async () => {
      render(<SettingsScreen />);
      openSection('Recording');
      const field = screen.getByRole('textbox', { name: 'Meeting shortcut' });
      act(() => field.focus());
      fireEvent.keyDown(field, { code: 'ControlLeft', key: 'Control', ctrlKey: true });
      act(() => field.blur());
      expect(field).toHaveValue('Ctrl + Alt + M');
      await waitFor(() => expect(bridge.count('system_set_hotkeys')).toBe(1));
      expect(bridge.logLines()).toEqual(
        expect.arrayContaining([
          "hotkey-capture: meeting capture aborted, reverted to 'ctrl+alt+m'",
          "hotkey-capture: re-registering dictate='ctrl+alt+d' meeting='ctrl+alt+m'",
          'hotkey-capture: system_set_hotkeys resolved (dictate=true meeting=true)',
        ]),
      );
      expect(useSettingsStore.getState().config.capture.meetingHotkey).toBe('ctrl+alt+m');
    });

    it('a key the shortcut parser cannot take is refused with a clear text and not saved', async () => {
      render(<SettingsScreen />);
      openSection('Recording');
      const field = screen.getByRole('textbox', { name: 'Voice Typing shortcut' });
      act(() => field.focus());
      fireEvent.keyDown(field, { code: 'BracketLeft', key: '[', ctrlKey: true });
      expect(screen.getByRole('alert')).toHaveTextContent(UNSUPPORTED_KEY_TEXT);
      expect(field).toHaveValue('Press keys…');
      fireEvent.keyDown(field, { code: 'KeyJ', key: 'j', ctrlKey: true });
      await waitFor(() => expect(useSettingsStore.getState().config.capture.dictationHotkey).toBe('ctrl+j'));
      expect(screen.queryByRole('alert')).toBeNull();
    });

    it('a combination taken by another app gives the toast', async () => {
      bridge.on('system_set_hotkeys', () => ({ dictate: false, meeting: true }));
      render(<SettingsScreen />);
      openSection('Recording');
      const field = screen.getByRole('textbox', { name: 'Voice Typing shortcut' });
      act(() => field.focus());
      fireEvent.keyDown(field, { code: 'KeyP', key: 'p', altKey: true });
      await waitFor(() => expect(latestToast(useAppStore.getState())?.text).toBe('That shortcut is used by another app'));
      expect(screen.getByText('This shortcut is used by another app on your computer - pick a different one')).toBeInTheDocument();
    });

    it('closing the screen during a capture registers again', async () => {
      const view = render(<SettingsScreen />);
      openSection('Recording');
      act(() => screen.getByRole('textbox', { name: 'Voice Typing shortcut' }).focus());
      view.unmount();
      await waitFor(() => expect(bridge.count('system_set_hotkeys')).toBe(1));
    });
  });

  it('terms: a pasted list adds each term; a single word pastes normally; a chip can be removed', async () => {
    render(<SettingsScreen />);
    const field = screen.getByRole('textbox', { name: 'My terms' });
    fireEvent.paste(field, { clipboardData: { getData: () => 'Kubernetes, Orvel\n  gRPC ' } });
    await waitFor(() => expect(useSettingsStore.getState().config.engine.terms).toEqual(['Kubernetes', 'Orvel', 'gRPC']));
    expect(field).toHaveValue('');
    const pasted = fireEvent.paste(field, { clipboardData: { getData: () => 'Solo' } });
    expect(pasted).toBe(true);
    fireEvent.change(field, { target: { value: 'Orvel, Dana' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(useSettingsStore.getState().config.engine.terms).toEqual(['Kubernetes', 'Orvel', 'gRPC', 'Dana']));
    fireEvent.click(screen.getByRole('button', { name: 'Remove Orvel' }));
    await waitFor(() => expect(useSettingsStore.getState().config.engine.terms).toEqual(['Kubernetes', 'gRPC', 'Dana']));
  });

  it('the pack switches are off while the pack is General', async () => {
    render(<SettingsScreen />);
    expect(screen.getByRole('switch', { name: 'Use it in meetings' })).toBeDisabled();
    fireEvent.change(screen.getByRole('combobox', { name: 'Your field' }), { target: { value: 'medical' } });
    await waitFor(() => expect(screen.getByRole('switch', { name: 'Use it in meetings' })).toBeEnabled());
  });

  it('a model not on this computer downloads here while the one in use serves, then becomes the transcription model', async () => {
    let finish = () => {};
    bridge
      .on('engine_download_model', () => new Promise((resolve) => (finish = () => resolve(null))))
      .on('engine_prepare_model', () => null);
    const stop = listenModelEvents();
    render(<SettingsScreen />);
    fireEvent.click(screen.getByText('More models'));
    fireEvent.click(within(screen.getByTestId('settings-model-medium')).getByRole('button', { name: /Mid-size/ }));
    fireEvent.click(screen.getByRole('button', { name: /^Use Mid-size for transcription · download / }));
    await waitFor(() => expect(bridge.count('engine_download_model')).toBe(1));
    act(() => bridge.deliver('engine:model-progress', { phase: 'download', pct: 50, downloadedBytes: 50, totalBytes: 100 }));
    expect(screen.getByText('Downloading model… 50%')).toBeInTheDocument();
    expect(screen.getByTestId('settings-model-medium')).toHaveTextContent('Downloading… 50%');
    expect(useModelStore.getState()).toMatchObject({ modelStatus: 'ready', modelConsentRequired: false });
    expect(useSettingsStore.getState().config.engine.modelId).toBe('large-v3-turbo-q5_0');
    bridge.on('engine_list_downloaded_models', () => ['large-v3-turbo-q5_0', 'medium']);
    await act(async () => finish());
    await waitFor(() => expect(bridge.count('engine_prepare_model')).toBe(1));
    expect(useSettingsStore.getState().config.engine).toMatchObject({ modelId: 'medium', modelPinned: true });
    expect(screen.queryByText(/^Downloading model/)).toBeNull();
    stop();
  });

  it('choosing a model asks first, then saves it pinned', async () => {
    useModelStore.setState({ downloadedModels: ['large-v3-turbo-q5_0', 'medium'] });
    render(<SettingsScreen />);
    fireEvent.click(screen.getByText('More models'));
    fireEvent.click(within(screen.getByTestId('settings-model-medium')).getByRole('button', { name: /Mid-size/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Use Mid-size for transcription' }));
    await waitFor(() => expect(useSettingsStore.getState().config.engine).toMatchObject({ modelId: 'medium', modelPinned: true }));
  });

  it.each([
    ['en', 'cpu', 'ORVEL recommends Best with no graphics card for English.'],
    ['fr', 'gpu', 'ORVEL recommends Everyday for French.'],
    ['auto', 'cpu', 'ORVEL recommends Best with no graphics card.'],
  ] as const)('the language offer for %s on a %s computer names the model as its rows do', async (language, kind, offer) => {
    useModelStore.setState({ engineDevice: { kind, fallback: false }, downloadedModels: [] });
    render(<SettingsScreen />);
    fireEvent.change(screen.getByRole('combobox', { name: 'Language' }), { target: { value: language } });
    expect(await screen.findByText(offer)).toBeInTheDocument();
  });

  it('the language offer names the model trained for the language and downloads both', async () => {
    useModelStore.setState({ engineDevice: { kind: 'cpu', fallback: false } });
    render(<SettingsScreen />);
    fireEvent.change(screen.getByRole('combobox', { name: 'Language' }), { target: { value: 'he' } });
    expect(await screen.findByText('ORVEL recommends the model trained for Hebrew.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /^Download both · / })).toBeInTheDocument();
    useModelStore.setState({ downloadedModels: ['large-v3-turbo-q8_0', 'ivrit-ai-large-v3-turbo'] });
    await waitFor(() => expect(screen.queryByText('ORVEL recommends the model trained for Hebrew.')).toBeNull());
  });

  it('microphones: listed with the default marked; a failed listing leaves only the default; choosing default writes null', async () => {
    useSettingsStore.setState({ config: { ...defaultSettings(), capture: { ...defaultSettings().capture, inputDevice: '3' } } });
    render(<SettingsScreen />);
    openSection('Recording');
    const select = screen.getByRole('combobox', { name: 'Microphone' });
    await waitFor(() => expect(within(select).getByRole('option', { name: 'Laptop mic (default)' })).toBeInTheDocument());
    expect(select).toHaveValue('3');
    fireEvent.change(select, { target: { value: '' } });
    await waitFor(() => expect(useSettingsStore.getState().config.capture.inputDevice).toBeNull());
  });

  it('start at log-in: a refusal shows the toast and leaves the switch off', async () => {
    useSettingsStore.setState({ config: { ...defaultSettings(), system: { ...defaultSettings().system, startWithWindows: false } } });
    facilityAnswers['autostart.is_enabled'] = false;
    bridge.on('autostart_set', () => {
      throw { code: 'io', message: 'read-only' };
    });
    render(<SettingsScreen />);
    openSection('Recording');
    const toggle = screen.getByRole('switch', { name: 'Start ORVEL when you log in' });
    fireEvent.click(toggle);
    await waitFor(() => expect(latestToast(useAppStore.getState())?.text).toBe("Your desktop didn't accept that change. Try again."));
    expect(toggle).toHaveAttribute('aria-checked', 'false');
    expect(bridge.logLines()).toContain('autostart: turned on in Settings (ok=false, system=false)');
    bridge.on('autostart_set', () => null);
    facilityAnswers['autostart.is_enabled'] = true;
    fireEvent.click(toggle);
    await waitFor(() => expect(useSettingsStore.getState().config.system.startWithWindows).toBe(true));
    expect(toggle).toHaveAttribute('aria-checked', 'true');
  });

  describe('pairing', () => {
    it('shows a code counting down from 5:00 to 0:00, then "Show code" again', async () => {
      vi.useFakeTimers();
      bridge.on('meet_pairing_code', () => ({ code: '482913', expiresInSecs: 300 }));
      render(<SettingsScreen />);
      openSection('Integrations');
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Show code' }));
        await settle();
      });
      expect(screen.getByTestId('pairing-code')).toHaveTextContent('482 913');
      expect(screen.getByText('Type this code in the ORVEL extension. It works for 5:00.')).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(1_000));
      expect(screen.getByText(/It works for 4:59\./)).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(299_000));
      expect(screen.getByRole('button', { name: 'Show code' })).toBeInTheDocument();
    });

    it('a failure says so; "meet:paired" shows the connected note', async () => {
      bridge.on('meet_pairing_code', () => {
        throw { code: 'meet_token', message: 'no token' };
      });
      render(<SettingsScreen />);
      openSection('Integrations');
      fireEvent.click(screen.getByRole('button', { name: 'Show code' }));
      expect(await screen.findByText("Couldn't make a code. Try again.")).toBeInTheDocument();
      expect(bridge.logLines()).toContain('meet: pairing code FAILED: no token');
      act(() => bridge.deliver('meet:paired', {}));
      expect(screen.getByText('Connected. Names come through in your next Google Meet meeting.')).toBeInTheDocument();
      expect(screen.getByRole('button', { name: 'Pair again' })).toBeInTheDocument();
    });
  });

  it('Browse puts the chosen folder in the field and saves it; a cancelled dialog changes nothing', async () => {
    facilityAnswers['dialog.open'] = '/home/dana/Vault';
    render(<SettingsScreen />);
    openSection('Integrations');
    fireEvent.click(screen.getByRole('button', { name: 'Browse for the obsidian folder' }));
    await waitFor(() => expect(useSettingsStore.getState().config.storage.mirrorDir).toBe('/home/dana/Vault'));
    facilityAnswers['dialog.open'] = null;
    fireEvent.click(screen.getByRole('button', { name: 'Browse for the files folder' }));
    await act(async () => settle());
    expect(useSettingsStore.getState().config.storage.exportDir).toBeNull();
  });
});
