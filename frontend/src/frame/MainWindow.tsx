import { useCallback, useEffect, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { onDragDrop, uiLog, writeClipboardText } from '../bridge';
import { ToastHost } from '../kit';
import { isNarrowWindow, useWindowWidth } from '../kit/useWindowWidth';
import { relativeTime } from '../rules/libraryViews';
import { modelName } from '../rules/models';
import { HomeScreen } from '../screens/home/HomeScreen';
import { LiveConsole, MainOverlays, MainScreen } from '../screens/MainScreens';
import { showsRoom } from '../screens/console/consoleRules';
import { OnboardingFlow, type OnboardingFlowProps } from '../screens/onboarding/OnboardingFlow';
import { runDownloadSequence } from '../screens/onboarding/downloadSequence';
import { onboardingApplies, type DownloadStep } from '../screens/onboarding/onboardingRules';
import { useAppStore } from '../stores/app';
import { STORAGE_KEYS, readStorage, writeStorage } from '../stores/browserStorage';
import { updateConfig } from '../stores/configActions';
import { controllerStatus, startController, startRecording, useControllerStore } from '../stores/controller';
import { deviceKindIn, useModelStore } from '../stores/models';
import { useSettingsStore } from '../stores/settings';
import { ConsolePlaceholder } from './ConsolePlaceholder';
import { NoticeList } from './NoticeList';
import { Sidebar } from './Sidebar';
import { TrayHint } from './TrayHint';
import { startRecordingGlue, useFrameStore } from './recordingGlue';
import { openRecordings, startUserNotices } from './userNotices';
import styles from './Frame.module.css';

// Whether the main window shows onboarding (for the shortcut notice, which
// waits while it does).
export function useOnboardingShown(fresh: boolean, downloadStep: DownloadStep | null): boolean {
  const configLoaded = useSettingsStore((state) => state.loaded);
  const languageConfirmed = useSettingsStore((state) => state.config.engine.languageConfirmed);
  const modelConsentRequired = useModelStore((state) => state.modelConsentRequired);
  return onboardingApplies({ fresh, modelConsentRequired, configLoaded, languageConfirmed, downloadStep });
}

// What onboarding shows of the model store.
function useOnboardingModels() {
  return useModelStore(
    useShallow((state) => ({
      modelStatus: state.modelStatus,
      downloading: state.downloadingModelId !== null,
      modelDownloadProgress: state.modelDownloadProgress,
      modelDownload: state.modelDownload,
      modelError: state.modelError,
      modelFailure: state.modelFailure,
      modelConsentRequired: state.modelConsentRequired,
      downloadedModels: state.downloadedModels,
      failedDownload: state.downloadError?.modelId ?? null,
      deviceKind: deviceKindIn(state),
    })),
  );
}

// Onboarding in the main window, following the model's download; the frame
// around it does not follow every download figure.
function MainOnboarding(props: Omit<OnboardingFlowProps, keyof ReturnType<typeof useOnboardingModels>>) {
  return <OnboardingFlow {...props} {...useOnboardingModels()} />;
}

// The main window: onboarding while it applies, else the sidebar and the
// chosen screen (the Meeting Console while a meeting records), with the
// toasts and the tray hint over everything.
export function MainWindow({
  fresh,
  onFinishOnboarding,
  downloadStep,
  setDownloadStep,
}: {
  fresh: boolean;
  onFinishOnboarding: () => void;
  downloadStep: DownloadStep | null;
  setDownloadStep: (step: DownloadStep | null) => void;
}) {
  const config = useSettingsStore((state) => state.config);
  const configLoaded = useSettingsStore((state) => state.loaded);
  const status = useControllerStore(controllerStatus);
  const osLanguage = useControllerStore((state) => state.osLanguage);
  const screen = useAppStore((state) => state.screen);
  const toast = useAppStore((state) => state.toast);
  const clearToast = useAppStore((state) => state.clearToast);
  const notices = useAppStore((state) => state.notices);
  const dismissNotice = useAppStore((state) => state.dismissNotice);
  const transcripts = useAppStore((state) => state.transcripts);
  const meetingCount = useAppStore((state) => state.meetings.length);
  const fileJob = useAppStore((state) => state.fileTranscribe);
  const meetingView = useFrameStore((state) => state.meetingView);
  const onboarding = useOnboardingShown(fresh, downloadStep);
  const width = useWindowWidth();
  // the sidebar's own test for its compact form
  const narrow = isNarrowWindow(width);
  const [openMeeting, setOpenMeeting] = useState<string | null>(null);

  useEffect(() => {
    const stopController = startController();
    const stopGlue = startRecordingGlue();
    const stopNotices = startUserNotices((text, kind) => useAppStore.getState().showNotice(text, kind));
    return () => {
      stopNotices();
      stopGlue();
      stopController();
    };
  }, []);

  // Files dropped on Home start a file transcription.
  useEffect(() => {
    try {
      return onDragDrop((paths) => {
        const app = useAppStore.getState();
        if (app.screen !== 'home' || useFrameStore.getState().meetingView) return;
        const dropped = paths.map((path) => path.trim()).filter((path) => path !== '');
        if (dropped.length === 0) return;
        if (dropped.length > 1) {
          app.showToast('Drop one file at a time.');
          return;
        }
        void uiLog('file transcription started from a drop');
        void app.startFileTranscribe(dropped[0]);
      });
    } catch (error) {
      console.warn('dropped files are not taken', error);
      return undefined;
    }
  }, []);

  const loadLibrary = useCallback(() => void useAppStore.getState().loadLibrary(), []);
  const copy = useCallback(async (text: string) => {
    const copied = await writeClipboardText(text);
    useAppStore.getState().showToast(copied ? 'Copied' : 'Copy failed');
  }, []);

  const downloadModel = async (modelId: string, language: string, reason: string) => {
    const state = useModelStore.getState();
    try {
      return await runDownloadSequence(
        {
          modelId,
          language,
          reason,
          deviceKind: deviceKindIn(state),
          installed: state.downloadedModels,
        },
        {
          startModelDownload: (id, via) => useModelStore.getState().startModelDownload(id, via),
          downloadLiveModel: (id) => useModelStore.getState().downloadLiveModel(id),
          setStep: setDownloadStep,
        },
      );
    } catch (error) {
      console.error('the model download failed', error);
      return false;
    }
  };

  // Beside the sidebar, over the content; over the Meeting Console, above its
  // controls and left of its "In the room" column.
  const overConsole = meetingView && !onboarding;
  const toasts = (
    <ToastHost
      toast={toast}
      onClear={clearToast}
      raised={overConsole}
      roomBeside={overConsole && showsRoom(width)}
      beside={onboarding ? null : narrow ? 'compact sidebar' : 'sidebar'}
      top={onboarding}
    />
  );

  if (onboarding) {
    return (
      <>
        <MainOnboarding
          fresh={fresh}
          config={config}
          configLoaded={configLoaded}
          osLanguage={osLanguage}
          downloadStep={downloadStep}
          updateConfig={updateConfig}
          downloadModel={downloadModel}
          onFinish={() => {
            writeStorage(STORAGE_KEYS.needsSetup, 'false');
            setDownloadStep(null);
            onFinishOnboarding();
          }}
        />
        {toasts}
      </>
    );
  }

  const app = useAppStore.getState();
  // The Meeting Console, Library, Settings, Models and Account screens take
  // their places in this switch.
  let content = null;
  if (meetingView) {
    content = <LiveConsole />;
  } else if (screen === 'home') {
    content = (
      <HomeScreen
        status={status}
        dictationHotkey={config.capture.dictationHotkey}
        meetingHotkey={config.capture.meetingHotkey}
        modelName={modelName(config.engine.modelId, config.engine.language)}
        dictations={transcripts}
        meetingCount={meetingCount}
        fileJob={fileJob}
        onStopFileJob={() => void app.cancelFileTranscribe()}
        relativeTime={relativeTime}
        onMount={loadLibrary}
        onStartDictation={() => void startRecording('dictate')}
        onStartMeeting={() => void startRecording('meeting')}
        onTranscribeFile={() => void app.startFileTranscribe()}
        onViewLibrary={() => app.setScreen('library')}
        onCopy={(text) => void copy(text)}
      />
    );
  } else if (screen === 'console') {
    content = (
      <ConsolePlaceholder
        meetingHotkey={config.capture.meetingHotkey}
        onStartMeeting={() => void startRecording('meeting')}
      />
    );
  } else {
    content = <MainScreen screen={screen} onOpenMeeting={setOpenMeeting} />;
  }

  return (
    <div className={styles.frame}>
      <Sidebar shown={meetingView ? 'console' : screen} onNavigate={app.setScreen} onFeedback={app.setFeedbackDialog} />
      <main className={styles.content}>
        {!meetingView && (
          <NoticeList
            notices={notices}
            onDismiss={dismissNotice}
            onOpenRecordings={() => void openRecordings((text, options) => useAppStore.getState().showToast(text, options))}
          />
        )}
        {content}
      </main>
      <MainOverlays openMeeting={openMeeting} onCloseMeeting={() => setOpenMeeting(null)} />
      <TrayHint />
      {toasts}
    </div>
  );
}

// The needsSetup mark as the window read it at start.
export function readFreshInstall(): boolean {
  return readStorage(STORAGE_KEYS.needsSetup) !== 'false';
}
