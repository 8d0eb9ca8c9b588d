import { errorCode, errorText, invoke, uiLog, writeClipboardText } from '../../bridge';
import { useAppStore } from '../../stores/app';

const toast = (text: string) => useAppStore.getState().showToast(text);

export async function copyWithToast(text: string): Promise<void> {
  const copied = await writeClipboardText(text);
  if (!copied) console.error('copy to the clipboard failed');
  toast(copied ? 'Copied' : 'Copy failed');
}

// What the user hears when a file could not be shown: nothing on the desktop
// showed it (its place is named), or what else stood in the way.
function openFailure(error: unknown, path: string): string {
  if (errorCode(error) === 'open_error')
    return `ORVEL couldn't show the file: no file manager on this computer opened it or its folder. Open it yourself from ${path}.`;
  return "ORVEL couldn't open the file. Its transcript is still in your Library; try again in a moment.";
}

const FAILURE_TOAST = { durationMs: 8_000 };

// Shows a meeting's exported file; a missing file or none is exported first.
export async function openMeetingFile(meeting: { id: string; path: string }): Promise<void> {
  const { id } = meeting;
  let path = meeting.path;
  try {
    if (path) {
      try {
        await invoke('system_open_path', { path });
        void uiLog(`open-file: revealed ${path} for meeting ${id}`);
        return;
      } catch (error) {
        if (errorCode(error) !== 'not_found') throw error;
        void uiLog(`open-file: stored file missing on disk for meeting ${id}, re-exporting`);
      }
    } else {
      void uiLog(`open-file: meeting ${id} has no export yet, exporting first`);
    }
    path = await invoke('library_export_meeting', { id });
    await useAppStore.getState().loadLibrary();
    await invoke('system_open_path', { path });
    toast('File recreated');
    void uiLog(`open-file: recreated + revealed ${path} for meeting ${id}`);
  } catch (error) {
    void uiLog(`open-file FAILED for meeting ${id}: ${errorText(error)}`);
    useAppStore.getState().showToast(openFailure(error, path), FAILURE_TOAST);
  }
}

export async function openDictationFile(path: string): Promise<void> {
  try {
    await invoke('system_open_path', { path });
    void uiLog(`open-file: revealed dictation file ${path}`);
  } catch (error) {
    if (errorCode(error) === 'not_found') {
      void uiLog(`open-file: dictation file missing on disk: ${path}`);
      useAppStore
        .getState()
        .showToast('This file is no longer there: it was moved or deleted. Its transcript is still in your Library.', FAILURE_TOAST);
    } else {
      void uiLog(`open-file FAILED for dictation file ${path}: ${errorText(error)}`);
      useAppStore.getState().showToast(openFailure(error, path), FAILURE_TOAST);
    }
  }
}

export async function openFilesFolder(): Promise<void> {
  try {
    const paths = await invoke('system_get_paths');
    if (paths.exportDir) await invoke('system_open_path', { path: paths.exportDir });
  } catch (error) {
    if (errorCode(error) === 'not_found') {
      void uiLog('open-folder: export folder does not exist yet');
      toast('No exported files yet');
    } else {
      void uiLog(`open-folder FAILED: ${errorText(error)}`);
      toast(`Couldn't open the files folder: ${errorText(error)}`);
    }
  }
}
