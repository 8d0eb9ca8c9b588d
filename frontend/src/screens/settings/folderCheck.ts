import { errorText, invoke } from '../../bridge';

// Why a folder typed or chosen in Settings cannot hold ORVEL's files; null
// when it can. Empty text is the default folder. Anything but a full path is
// refused here; the back end tries the rest (the folder, or the nearest one
// above it that exists, must take a new entry).
export async function folderProblem(text: string): Promise<string | null> {
  const path = text.trim();
  if (path === '') return null;
  if (!path.startsWith('/')) return "Enter the folder's full path, starting with /.";
  try {
    await invoke('system_check_folder', { path });
    return null;
  } catch (error) {
    return `ORVEL can't save files there: ${errorText(error)}`;
  }
}
