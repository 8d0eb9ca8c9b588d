// The screens of the main window; Home first.
export type ScreenId = 'home' | 'console' | 'library' | 'settings' | 'models' | 'account';
