import { errorText } from '../bridge';
import { registerShortcuts } from './configActions';
import { useModelStore } from './models';
import { loadConfig } from './settings';

// The main window's start: the compute devices meanwhile; the settings, the
// shortcuts and the configured model in that order. A failure in the
// sequence is shown as the model error.
export async function startMainWindow(): Promise<void> {
  const models = useModelStore.getState();
  void models.listDevices();
  try {
    await loadConfig();
    await registerShortcuts();
    await models.checkConfiguredModel();
  } catch (error) {
    useModelStore.setState({ modelError: errorText(error) });
  }
}
