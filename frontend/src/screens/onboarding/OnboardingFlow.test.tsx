import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { findModel } from '../../rules/models';
import { sizeText } from '../../rules/downloadText';
import { defaultSettings, type AppSettings } from '../../rules/settings';
import { OnboardingFlow, type OnboardingFlowProps } from './OnboardingFlow';
import { ProgressStep } from './ProgressStep';
import { runDownloadSequence } from './downloadSequence';
import { initialLanguage, onboardingApplies, onboardingScreen, type DownloadStep } from './onboardingRules';
import { createModelStore, listenModelEvents } from '../../stores/models';
import { currentSettings, resetSettingsForTests, useSettingsStore } from '../../stores/settings';
import { installFakeBridge } from '../../test/fakeBridge';
import { useAppStore } from '../../stores/app';

function settings(engine: Partial<AppSettings['engine']> = {}): AppSettings {
  const base = defaultSettings();
  return { ...base, engine: { ...base.engine, ...engine } };
}

function renderFlow(overrides: Partial<OnboardingFlowProps> = {}) {
  const props: OnboardingFlowProps = {
    fresh: true,
    config: settings(),
    configLoaded: true,
    osLanguage: 'en-US',
    modelStatus: 'none',
    downloading: false,
    modelDownloadProgress: 0,
    modelDownload: null,
    modelError: null,
    modelFailure: null,
    modelConsentRequired: true,
    downloadedModels: [],
    failedDownload: null,
    deviceKind: 'unknown',
    downloadStep: null,
    updateConfig: vi.fn(async () => {}),
    downloadModel: vi.fn(async () => true),
    onFinish: vi.fn(),
    ...overrides,
  };
  const view = render(<OnboardingFlow {...props} />);
  return { props, ...view };
}

const bytes = (id: string) => findModel(id)?.bytes ?? 0;

describe('the language chosen at first', () => {
  it.each([
    [true, 'pt-BR', 'auto', 'pt'],
    [true, 'iw-IL', 'auto', 'he'],
    [true, 'x-klingon', 'auto', 'auto'],
    [true, '', 'de', 'auto'],
    [true, 'tlh_US', 'auto', 'auto'],
    [false, 'pt-BR', ' DE ', 'de'],
    [false, 'pt-BR', 'auto', 'auto'],
    [false, 'pt-BR', 'zz', 'auto'],
  ])('fresh=%s display=%s configured=%s gives %s', (fresh, os, configured, expected) => {
    expect(initialLanguage(fresh, os, configured)).toBe(expected);
  });
});

describe('which onboarding screen shows once the language is confirmed', () => {
  const quiet = { configLoaded: true, languageConfirmed: true, modelConsentRequired: false, modelError: null, downloadStep: null };
  it.each([
    [{ modelStatus: 'ready' }, 'ready'],
    // the companion downloads after the model asked for became ready
    [{ modelStatus: 'ready', downloadStep: { index: 2, total: 2 } }, 'progress'],
    // the model asked for downloads while the one before it serves
    [{ modelStatus: 'ready', downloadStep: { index: 1, total: 1 } }, 'progress'],
    [{ modelStatus: 'none', modelError: 'offline' }, 'model'],
    [{ modelStatus: 'loading' }, 'progress'],
    // asked for before, now configured on this computer: it loads
    [{ modelStatus: 'none', modelConsentRequired: true, configuredOnDisk: true }, 'progress'],
    [{ modelStatus: 'none', modelConsentRequired: true, configuredOnDisk: false }, 'model'],
    [{ modelStatus: 'none', modelError: 'out of memory', configuredOnDisk: true }, 'model'],
  ] as const)('%o gives %s', (change, expected) => {
    expect(onboardingScreen({ ...quiet, ...change })).toBe(expected);
  });
});

describe('when onboarding applies', () => {
  const quiet = { fresh: false, modelConsentRequired: false, configLoaded: true, languageConfirmed: true, downloadStep: null };
  it.each([
    [{}, false],
    [{ fresh: true }, true],
    [{ modelConsentRequired: true }, true],
    [{ languageConfirmed: false }, true],
    [{ languageConfirmed: false, configLoaded: false }, false],
    [{ downloadStep: { index: 1, total: 2 } }, true],
  ])('%o gives %s', (change, expected) => {
    expect(onboardingApplies({ ...quiet, ...change })).toBe(expected);
  });
});

// Rendering the whole language list is slow on a loaded machine.
describe('onboarding', { timeout: 30_000 }, () => {
  it('a fresh install asks the language, preselected from the system, and makes the recommendation the model', async () => {
    const { props } = renderFlow({ osLanguage: 'pt-BR' });
    expect(screen.getByRole('heading', { name: 'What language do you speak?' })).toBeInTheDocument();
    const select = screen.getByRole('combobox', { name: 'Language' });
    expect(select).toHaveValue('pt');
    expect(within(select).getAllByRole('option')[0]).toHaveTextContent('Auto (detect each recording)');
    expect(screen.getByText(`${sizeText(bytes('large-v3-turbo-q5_0'))} to download, once.`)).toBeInTheDocument();
    await userEvent.setup().click(screen.getByRole('button', { name: 'Continue' }));
    expect(props.updateConfig).toHaveBeenCalledWith(
      expect.objectContaining({
        engine: expect.objectContaining({
          language: 'pt',
          languageConfirmed: true,
          modelId: 'large-v3-turbo-q5_0',
          modelPinned: false,
        }),
      }),
      'recommendation:pt/unknown',
    );
    expect(props.downloadModel).not.toHaveBeenCalled();
  });

  it('an earlier user whose model is not the recommendation may keep it: pinned, nothing downloaded', async () => {
    const { props } = renderFlow({
      fresh: false,
      config: settings({ modelId: 'small', language: 'en' }),
      downloadedModels: ['small'],
      modelConsentRequired: false,
    });
    expect(screen.getByRole('heading', { name: 'One question before you carry on' })).toBeInTheDocument();
    const user = userEvent.setup();
    expect(screen.getByRole('radio', { name: /^Switch to/ })).toBeChecked();
    await user.click(screen.getByRole('radio', { name: /^Keep/ }));
    await user.click(screen.getByRole('button', { name: 'Continue' }));
    expect(props.updateConfig).toHaveBeenCalledWith(
      expect.objectContaining({ engine: expect.objectContaining({ modelId: 'small', modelPinned: true, languageConfirmed: true }) }),
      'language step (kept model)',
    );
    expect(props.downloadModel).not.toHaveBeenCalled();
  });

  it.each([
    [true, [], `${sizeText(bytes('large-v3-turbo-q5_0'))} to download, once.`],
    [true, ['large-v3-turbo-q5_0'], 'Already on this computer: nothing to download.'],
    [false, ['small'], `Switch to Everyday (${sizeText(bytes('large-v3-turbo-q5_0'))} to download)`],
    [false, ['small', 'large-v3-turbo-q5_0'], 'Switch to Everyday, already on this computer'],
  ])('fresh=%s with %o on this computer, the language step says %s', (fresh, downloadedModels, text) => {
    renderFlow({ fresh, config: settings({ modelId: 'small', language: 'en' }), downloadedModels, modelConsentRequired: false });
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  // Continue downloads nothing when the recommended model is on this
  // computer, so its companion's size is not "to download" either.
  it.each([
    [true, [], `${sizeText(bytes('ivrit-ai-large-v3-turbo') + bytes('large-v3-turbo-q5_0'))} to download, once.`],
    [true, ['ivrit-ai-large-v3-turbo'], 'Already on this computer: nothing to download.'],
    [false, ['small', 'ivrit-ai-large-v3-turbo'], /^Switch to .*, already on this computer$/],
    [false, ['small', 'large-v3-turbo-q5_0'], new RegExp(`^Switch to .* \\(${sizeText(bytes('ivrit-ai-large-v3-turbo'))} to download\\)$`)],
  ])('in Hebrew, fresh=%s with %o on this computer, the language step says %s', (fresh, downloadedModels, text) => {
    renderFlow({ fresh, osLanguage: 'he-IL', config: settings({ modelId: 'small', language: 'he' }), downloadedModels, modelConsentRequired: false });
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('a language that could not be saved says so, and the download still runs', async () => {
    resetSettingsForTests();
    const { props } = renderFlow({
      fresh: false,
      config: settings({ modelId: 'small', language: 'en' }),
      downloadedModels: ['small'],
      modelConsentRequired: false,
      updateConfig: vi.fn(async () => ({ saved: false as const, error: 'disk full' })),
    });
    await userEvent.setup().click(screen.getByRole('button', { name: 'Continue' }));
    expect(useAppStore.getState().toast?.text).toBe("Couldn't save your settings: disk full");
    expect(props.downloadModel).toHaveBeenCalledWith('large-v3-turbo-q5_0', 'en', 'language step:en');
  });

  it('an earlier user who switches keeps the model until the recommended one is downloaded', async () => {
    const { props } = renderFlow({
      fresh: false,
      config: settings({ modelId: 'small', language: 'en' }),
      downloadedModels: ['small'],
      modelConsentRequired: false,
    });
    await userEvent.setup().click(screen.getByRole('button', { name: 'Continue' }));
    expect(props.updateConfig).toHaveBeenCalledWith(
      expect.objectContaining({ engine: expect.objectContaining({ modelId: 'small', modelPinned: false }) }),
      'recommendation:en/unknown',
    );
    expect(props.downloadModel).toHaveBeenCalledWith('large-v3-turbo-q5_0', 'en', 'language step:en');
  });

  it('the model screen for Hebrew offers the tuned model and the standard one, and downloads both', async () => {
    const { props } = renderFlow({ config: settings({ language: 'he', languageConfirmed: true, modelId: 'ivrit-ai-large-v3-turbo' }) });
    expect(screen.getByRole('heading', { name: 'Welcome to ORVEL' })).toBeInTheDocument();
    const rows = screen.getAllByRole('radio');
    expect(rows).toHaveLength(2);
    expect(rows[0]).toHaveTextContent('Recommended');
    expect(rows[1]).toHaveTextContent('For English and other languages');
    const both = sizeText(bytes('ivrit-ai-large-v3-turbo') + bytes('large-v3-turbo-q5_0'));
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: `Download both · ${both}` }));
    expect(props.downloadModel).toHaveBeenCalledWith('ivrit-ai-large-v3-turbo', 'he', 'onboarding');
    await user.click(rows[1]);
    expect(screen.getByRole('button', { name: /^Download .* · / })).not.toHaveTextContent('both');
  });

  it.each([
    ['download', "We couldn't finish the download. Check your connection and try again.", 'Retry download'],
    ['damaged', 'The model file on this computer was damaged. Download it again to carry on.', 'Retry download'],
  ] as const)('after a failure at the %s the model screen says so and offers a retry', async (failure, text, retry) => {
    const { props } = renderFlow({
      config: settings({ languageConfirmed: true, modelId: 'small' }),
      modelConsentRequired: false,
      modelError: 'connection reset',
      modelFailure: failure,
    });
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    const rows = screen.getAllByRole('radio');
    expect(rows.map((row) => row.getAttribute('aria-checked'))).toEqual(['false', 'true', 'false']);
    await userEvent.setup().click(screen.getByRole('button', { name: retry }));
    expect(props.downloadModel).toHaveBeenCalledWith('small', 'auto', 'onboarding');
  });

  // The failure and its retry belong to the model that failed: another row
  // picked after it is offered as it would be without the failure.
  it.each([
    ['the model that failed', 'Light', 'Retry download', `Downloads ${sizeText(bytes('small'))} once. After that, ORVEL works offline.`, true],
    ['a model on this computer', 'Fastest', 'Use Fastest', 'Already on this computer: nothing to download. ORVEL works offline.', false],
    ['another model to download', 'Everyday', `Download Everyday · ${sizeText(bytes('large-v3-turbo-q5_0'))}`, `Downloads ${sizeText(bytes('large-v3-turbo-q5_0'))} once. After that, ORVEL works offline.`, false],
  ] as const)('after a failed download, picking %s offers it', async (_case, row, button, line, failureShown) => {
    const { props } = renderFlow({
      config: settings({ languageConfirmed: true, modelId: 'small' }),
      modelConsentRequired: false,
      modelError: 'could not resolve host',
      modelFailure: 'download',
      downloadedModels: ['tiny'],
    });
    const user = userEvent.setup();
    await user.click(screen.getAllByRole('radio').find((radio) => radio.textContent?.startsWith(row))!);
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.queryByRole('alert') !== null).toBe(failureShown);
    await user.click(screen.getByRole('button', { name: button }));
    expect(props.downloadModel).toHaveBeenCalled();
  });

  // Only what is not on this computer yet is offered as a download, sized and
  // counted; a model already here is offered for use.
  it.each([
    ['nothing on this computer', 'en', [] as string[], 'tiny', 'Download Fastest · 78 MB', 'Downloads 78 MB once. After that, ORVEL works offline.', true],
    ['the chosen model on this computer', 'en', ['tiny'], 'tiny', 'Use Fastest', 'Already on this computer: nothing to download. ORVEL works offline.', false],
    [
      'the tuned model on this computer, its companion not',
      'he',
      ['ivrit-ai-large-v3-turbo'],
      'ivrit-ai-large-v3-turbo',
      `Use Hebrew · download ${sizeText(bytes('large-v3-turbo-q5_0'))}`,
      `Downloads ${sizeText(bytes('large-v3-turbo-q5_0'))} once: the model for English and other languages. After that, ORVEL works offline.`,
      true,
    ],
    [
      'both on this computer',
      'he',
      ['ivrit-ai-large-v3-turbo', 'large-v3-turbo-q5_0'],
      'ivrit-ai-large-v3-turbo',
      'Use Hebrew',
      'Already on this computer: nothing to download. ORVEL works offline.',
      false,
    ],
  ] as const)('with %s the model step offers what it downloads', async (_name, language, installed, modelId, button, line, resumes) => {
    // asked for while the configured model is not on this computer
    const { props } = renderFlow({
      config: settings({ language, languageConfirmed: true, modelId: 'medium' }),
      downloadedModels: [...installed],
    });
    await userEvent.setup().click(screen.getAllByRole('radio').find((row) => within(row).queryByText(modelId, { exact: true }))!);
    const chosen = screen.getAllByRole('radio').find((row) => row.getAttribute('aria-checked') === 'true');
    expect(chosen).toBeDefined();
    expect(chosen).toHaveTextContent((installed as readonly string[]).includes(modelId) ? 'Downloaded' : sizeText(bytes(modelId)));
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.queryByText('If the connection drops, the download resumes where it stopped.') !== null).toBe(resumes);
    await userEvent.setup().click(screen.getByRole('button', { name: button }));
    expect(props.downloadModel).toHaveBeenCalledWith(modelId, language, 'onboarding');
  });

  it('a download that fails while the progress shows brings the failure and "Retry download" into view, focused', () => {
    const scrolled: Element[] = [];
    Element.prototype.scrollIntoView = vi.fn(function (this: Element) {
      scrolled.push(this);
    });
    try {
      const base = { config: settings({ languageConfirmed: true }), modelConsentRequired: false };
      const { props, rerender } = renderFlow({ ...base, modelStatus: 'downloading', modelDownloadProgress: 30 });
      expect(screen.queryByRole('alert')).toBeNull();
      rerender(<OnboardingFlow {...props} modelStatus="none" modelError="no connection" />);
      const retry = screen.getByRole('button', { name: 'Retry download' });
      expect(retry).toHaveFocus();
      expect(scrolled.some((element) => element.contains(screen.getByRole('alert')) && element.contains(retry))).toBe(true);
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it('the progress screen shows bytes, rate and time left, or pulses without a total', () => {
    const download = { pct: 40, downloadedBytes: 200_000_000, totalBytes: 500_000_000, bytesPerSec: 2_500_000, etaSec: 120 };
    const { rerender, props } = renderFlow({
      config: settings({ languageConfirmed: true }),
      modelConsentRequired: false,
      modelStatus: 'downloading',
      downloading: true,
      modelDownloadProgress: 40,
      modelDownload: download,
    });
    expect(screen.getByRole('heading', { name: 'Downloading your model' })).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '40');
    expect(screen.getByText('200 MB / 500 MB · 2m 00s left')).toBeInTheDocument();
    expect(screen.getByText('2.5 MB/s')).toBeInTheDocument();

    rerender(<OnboardingFlow {...props} modelDownload={{ ...download, totalBytes: null }} downloadStep={{ index: 2, total: 2 }} />);
    expect(screen.getByRole('heading', { name: 'Downloading your models' })).toBeInTheDocument();
    expect(screen.getByText("One moment. Model 2 of 2. They run once, and you're set.")).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).not.toHaveAttribute('aria-valuenow');
    expect(screen.getByText('200 MB downloaded')).toBeInTheDocument();

    rerender(<OnboardingFlow {...props} modelStatus="none" downloading={false} modelDownloadProgress={100} />);
    expect(screen.getByText('Preparing…')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Almost there' })).toBeInTheDocument();

    // a download asked for a model already on this computer ends before any
    // byte: it never reads as one
    rerender(<OnboardingFlow {...props} modelStatus="downloading" downloading modelDownload={null} modelDownloadProgress={0} />);
    expect(screen.queryByText(/Downloading/)).toBeNull();
    expect(screen.getByText('Getting your model ready.')).toBeInTheDocument();

    rerender(<OnboardingFlow {...props} modelStatus="loading" downloading={false} modelDownloadProgress={100} />);
    expect(screen.getByRole('heading', { name: 'Almost there' })).toBeInTheDocument();
    expect(screen.getByText('Loading the model into the engine.')).toBeInTheDocument();

    rerender(<ProgressStep modelStatus="ready" downloading={false} percent={40} download={null} step={null} />);
    expect(screen.getByText('Done')).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '100');
  });

  it('the ready screen shows the dictation shortcut and finishes', async () => {
    const { props } = renderFlow({
      config: settings({ languageConfirmed: true }),
      modelConsentRequired: false,
      modelStatus: 'ready',
    });
    expect(screen.getByRole('heading', { name: "You're ready" })).toBeInTheDocument();
    expect([...document.querySelectorAll('kbd')].map((key) => key.textContent)).toEqual(['Ctrl', 'Alt', 'D']);
    await userEvent.setup().click(screen.getByRole('button', { name: 'Start using ORVEL' }));
    expect(props.onFinish).toHaveBeenCalled();
  });
});

describe('the download sequence', () => {
  it('downloads the companion after the recommended model and always clears the step', async () => {
    const steps: unknown[] = [];
    const calls: string[] = [];
    await runDownloadSequence(
      { modelId: 'ivrit-ai-large-v3-turbo', language: 'he', reason: 'onboarding', deviceKind: 'gpu', installed: [] },
      {
        startModelDownload: async (id, reason) => calls.push(`start ${id} ${reason}`) > 0,
        downloadLiveModel: async (id) => calls.push(`plain ${id}`),
        setStep: (step) => steps.push(step),
      },
    );
    expect(calls).toEqual(['start ivrit-ai-large-v3-turbo onboarding', 'plain large-v3-turbo-q5_0']);
    expect(steps).toEqual([{ index: 1, total: 2 }, { index: 2, total: 2 }, null]);

    steps.length = 0;
    await expect(
      runDownloadSequence(
        { modelId: 'small', language: 'en', reason: 'onboarding', deviceKind: 'gpu', installed: [] },
        {
          startModelDownload: async () => Promise.reject(new Error('offline')),
          downloadLiveModel: async () => {},
          setStep: (step) => steps.push(step),
        },
      ),
    ).rejects.toThrow('offline');
    expect(steps).toEqual([{ index: 1, total: 1 }, null]);
  });

  it('a main model that fails to load ends on the model step with its error and the retry, its companion not fetched', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    resetSettingsForTests();
    useSettingsStore.setState({ config: settings({ language: 'he', languageConfirmed: true, modelId: 'ivrit-ai-large-v3-turbo' }), loaded: true });
    const bridge = installFakeBridge()
      .on('engine_prepare_model', () => {
        bridge.deliver('engine:model-progress', { phase: 'load', pct: 0 });
        return Promise.reject({ code: 'internal_error', message: 'CPU model load failed: kesto could not load the model' });
      })
      .on('engine_download_model', () => null)
      .on('engine_list_downloaded_models', () => []);
    const store = createModelStore();
    const stop = listenModelEvents(store);
    let step: DownloadStep | null = null;
    await runDownloadSequence(
      { modelId: 'ivrit-ai-large-v3-turbo', language: 'he', reason: 'onboarding', deviceKind: 'gpu', installed: [] },
      {
        startModelDownload: (id, via) => store.getState().startModelDownload(id, via),
        downloadLiveModel: (id) => store.getState().downloadLiveModel(id),
        setStep: (next) => (step = next),
      },
    );
    stop();
    const models = store.getState();
    expect(bridge.count('engine_download_model')).toBe(0);
    expect(models.modelError).toBe('CPU model load failed: kesto could not load the model');
    const shown = { configLoaded: true, languageConfirmed: true, downloadStep: step, ...models };
    expect(onboardingScreen(shown)).toBe('model');
    expect(step).toBeNull();
    renderFlow({
      config: currentSettings(),
      modelStatus: models.modelStatus,
      modelConsentRequired: models.modelConsentRequired,
      modelError: models.modelError,
      modelFailure: models.modelFailure,
    });
    expect(screen.getByRole('alert')).toHaveTextContent("The model downloaded, but ORVEL couldn't load it. Try again, or pick a smaller model.");
    expect(screen.getByRole('button', { name: 'Try again' })).toBeInTheDocument();
  });
});
