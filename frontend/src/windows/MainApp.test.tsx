import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../stores/app';
import { STORAGE_KEYS } from '../stores/browserStorage';
import { useModelStore } from '../stores/models';
import { currentSettings, resetSettingsForTests } from '../stores/settings';
import { installFakeBridge, settle, type FakeBridge } from '../test/fakeBridge';
import { MainApp } from './MainApp';

let bridge: FakeBridge;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetSettingsForTests();
  useAppStore.setState({ toast: null, screen: 'home', hotkeyFailures: { dictate: false, meeting: false } });
  useModelStore.setState({ modelStatus: 'none', downloadedModels: [], engineDevice: null, modelConsentRequired: false });
  localStorage.setItem(STORAGE_KEYS.needsSetup, 'false');
  bridge = installFakeBridge()
    .on('engine_list_devices', () => [])
    .on('engine_list_downloaded_models', () => ['large-v3-turbo-q5_0'])
    .on('system_set_hotkeys', () => ({ dictate: true, meeting: true }))
    .on('library_list_meetings', () => [])
    .on('library_list_dictations', () => []);
  bridge.storeFile.set('engine', { modelId: 'large-v3-turbo-q5_0', languageConfirmed: true, modelPinned: false });
});

// The root now starts the whole main window (frame, controller): room for a
// loaded machine.
describe('main window start', { timeout: 30_000 }, () => {
  it('loads the settings, registers the shortcuts, prepares the model and loads the library', async () => {
    render(<MainApp />);
    await waitFor(() => expect(useModelStore.getState().modelStatus).toBe('ready'));
    expect(bridge.logLines()[0]).toBe('App component mounted');
    expect(bridge.argsOf('system_set_hotkeys')).toEqual([{ dictate: 'ctrl+alt+d', meeting: 'ctrl+alt+m', holdMode: true }]);
    expect(bridge.argsOf('engine_prepare_model')).toEqual([{ modelId: 'large-v3-turbo-q5_0', device: 'auto', expectedBytes: 574_041_195 }]);
    expect(bridge.count('library_list_dictations')).toBeGreaterThan(0);
  });

  it('follows the model events of the engine', async () => {
    render(<MainApp />);
    act(() => bridge.deliver('engine:device', { kind: 'igpu', name: 'Iris Xe', fallback: false }));
    expect(useModelStore.getState().engineDevice).toEqual({ kind: 'igpu', name: 'Iris Xe', fallback: false });
  });
});

// Onboarding shows at a first start only: the page's own mark of its end
// may be unreadable (a full disk), so the settings keep that end too.
describe('first start', { timeout: 30_000 }, () => {
  const cases: [string, { mark: string | null; system?: object; unreadable?: boolean }, string][] = [
    ['the page mark and the settings agree onboarding ended', { mark: 'false', system: { onboardingDone: true } }, 'Recent dictations'],
    ['the page mark is lost, the settings say onboarding ended', { mark: null, system: { onboardingDone: true } }, 'Recent dictations'],
    ['the page mark is lost and the settings cannot be read', { mark: null, unreadable: true }, 'One question before you carry on'],
    ['neither says onboarding ended', { mark: null }, 'Start using ORVEL'],
  ];
  it.each(cases)('%s', async (_name, given, shown) => {
    if (given.mark === null) localStorage.removeItem(STORAGE_KEYS.needsSetup);
    else localStorage.setItem(STORAGE_KEYS.needsSetup, given.mark);
    if (given.system) bridge.storeFile.set('system', given.system);
    if (given.unreadable) bridge.failLoad = new Error('disk full');
    render(<MainApp />);
    expect(await screen.findByText(shown)).toBeInTheDocument();
    await settle();
    for (const other of cases.map(([, , text]) => text).filter((text) => text !== shown)) {
      expect(screen.queryByText(other)).toBeNull();
    }
  });

  it('keeps the end of onboarding in the settings, also for a user who onboarded before', async () => {
    localStorage.removeItem(STORAGE_KEYS.needsSetup);
    const { unmount } = render(<MainApp />);
    await userEvent.setup().click(await screen.findByRole('button', { name: 'Start using ORVEL' }));
    await waitFor(() => expect(bridge.storeFile.get('system')).toMatchObject({ onboardingDone: true }));
    unmount();

    // onboarded before the settings kept it: they are told at the next start
    resetSettingsForTests();
    bridge.storeFile.delete('system');
    render(<MainApp />);
    await waitFor(() => expect(bridge.storeFile.get('system')).toMatchObject({ onboardingDone: true }));
  });
});

describe('shortcut conflict notice', { timeout: 30_000 }, () => {
  it('shows a taken shortcut once, with an action that opens Settings', async () => {
    bridge.on('system_set_hotkeys', () => ({ dictate: false, meeting: true }));
    const { unmount } = render(<MainApp />);
    await waitFor(() => expect(useAppStore.getState().toast).not.toBeNull());
    const toast = useAppStore.getState().toast!;
    expect(toast.text).toBe("Ctrl + Alt + D is already used by another app on your computer, so Voice Typing won't start.");
    expect(bridge.logLines()).toContain('system_set_hotkeys: registration failed for dictate');
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.hotkeyNoticeSeen)!)).toEqual({ dictate: 'ctrl+alt+d' });
    act(() => toast.action!.onClick());
    expect(useAppStore.getState().screen).toBe('settings');
    unmount();

    // the next start knows it was shown
    useAppStore.setState({ toast: null, screen: 'home', hotkeyFailures: { dictate: false, meeting: false } });
    resetSettingsForTests();
    render(<MainApp />);
    await waitFor(() => expect(useAppStore.getState().hotkeyFailures.dictate).toBe(true));
    expect(useAppStore.getState().toast).toBeNull();
  });

  it('stays silent while Settings is open, and during onboarding', async () => {
    bridge.on('system_set_hotkeys', () => ({ dictate: true, meeting: false }));
    useAppStore.setState({ screen: 'settings' });
    render(<MainApp />);
    await waitFor(() => expect(bridge.logLines()).toContain('hotkey notice: suppressed, Settings is open and warns inline'));
    expect(useAppStore.getState().toast).toBeNull();
  });

  it('waits for onboarding to end', async () => {
    localStorage.removeItem(STORAGE_KEYS.needsSetup);
    bridge.on('system_set_hotkeys', () => ({ dictate: false, meeting: false }));
    render(<MainApp />);
    await waitFor(() => expect(useAppStore.getState().hotkeyFailures.dictate).toBe(true));
    expect(useAppStore.getState().toast).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.hotkeyNoticeSeen)).toBeNull();
  });
});

describe('model recommendation', { timeout: 30_000 }, () => {
  it('moves an unpinned user to the installed recommended build for the device', async () => {
    bridge.storeFile.set('engine', { modelId: 'small', languageConfirmed: true, modelPinned: false, language: 'en' });
    bridge.on('engine_list_downloaded_models', () => ['small', 'large-v3-turbo-q8_0']);
    render(<MainApp />);
    await waitFor(() => expect(useModelStore.getState().modelStatus).toBe('ready'));
    act(() => bridge.deliver('engine:device', { kind: 'cpu', fallback: false }));
    await waitFor(() => expect(currentSettings().engine.modelId).toBe('large-v3-turbo-q8_0'));
    expect(bridge.logLines()).toContain('model changed: modelId small -> large-v3-turbo-q8_0 (via recommendation:en/cpu)');
    expect(bridge.storeFile.get('engine')).toMatchObject({ modelId: 'large-v3-turbo-q8_0' });
  });

  it('leaves a pinned model alone', async () => {
    bridge.storeFile.set('engine', { modelId: 'small', languageConfirmed: true, modelPinned: true });
    bridge.on('engine_list_downloaded_models', () => ['small', 'large-v3-turbo-q8_0']);
    render(<MainApp />);
    await waitFor(() => expect(useModelStore.getState().modelStatus).toBe('ready'));
    act(() => bridge.deliver('engine:device', { kind: 'cpu', fallback: false }));
    expect(currentSettings().engine.modelId).toBe('small');
  });
});
