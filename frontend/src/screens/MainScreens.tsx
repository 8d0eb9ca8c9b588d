import { closeMeetingDetail, useFrameStore } from '../frame/recordingGlue';
import { useAppStore, type ScreenId } from '../stores/app';
import {
  controllerStatus,
  pauseRecording,
  recordingPaused,
  resumeRecording,
  stopRecording,
  useControllerStore,
} from '../stores/controller';
import { AccountScreen } from './account/AccountScreen';
import { FeedbackDialog } from './account/FeedbackDialog';
import { QuitFinishingDialog } from './account/QuitFinishingDialog';
import { UpdateToast } from './account/UpdateToast';
import { MeetingConsole } from './console/MeetingConsole';
import { LibraryScreen } from './library/LibraryScreen';
import { MeetingDetail } from './library/MeetingDetail';
import { ModelsScreen } from './models/ModelsScreen';
import { SettingsScreen } from './settings/SettingsScreen';

// The Meeting Console while a meeting records, wired to the controller.
export function LiveConsole() {
  const status = useControllerStore(controllerStatus);
  const paused = useControllerStore(recordingPaused);
  return (
    <MeetingConsole
      status={status}
      backendPaused={paused}
      onStop={() => void stopRecording()}
      onPause={() => void pauseRecording()}
      onResume={() => void resumeRecording()}
    />
  );
}

// Library, Settings, Models and Account; null for the screens the frame
// draws itself.
export function MainScreen({ screen, onOpenMeeting }: { screen: ScreenId; onOpenMeeting: (id: string) => void }) {
  switch (screen) {
    case 'library':
      return <LibraryScreen onOpenMeeting={onOpenMeeting} />;
    case 'settings':
      return <SettingsScreen />;
    case 'models':
      return <ModelsScreen />;
    case 'account':
      return <AccountScreen />;
    default:
      return null;
  }
}

// The meeting detail (opened from the Library, after a meeting was saved, or
// after a file was transcribed), the quit dialog, the update toast and the
// feedback dialog, in that order from the bottom.
export function MainOverlays({ openMeeting, onCloseMeeting }: { openMeeting: string | null; onCloseMeeting: () => void }) {
  const savedId = useFrameStore((state) => state.meetingDetail);
  const fileMeetingId = useAppStore((state) => state.fileTranscriptModalId);
  // a meeting that starts brings its console up: a detail left open would
  // cover its controls (Stop & save)
  const consoleShown = useFrameStore((state) => state.meetingView);
  let detail = null;
  if (consoleShown) {
    detail = null;
  } else if (savedId) {
    detail = <MeetingDetail key={savedId} meetingId={savedId} onClose={closeMeetingDetail} />;
  } else if (fileMeetingId) {
    detail = (
      <MeetingDetail key={fileMeetingId} meetingId={fileMeetingId} onClose={() => useAppStore.getState().closeFileTranscriptModal()} />
    );
  } else if (openMeeting) {
    detail = <MeetingDetail key={openMeeting} meetingId={openMeeting} onClose={onCloseMeeting} />;
  }
  return (
    <>
      {detail}
      <QuitFinishingDialog />
      <UpdateToast />
      <FeedbackDialog />
    </>
  );
}
