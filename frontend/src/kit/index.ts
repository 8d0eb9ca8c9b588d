// The interface kit every screen builds on.
export { AccentBar, PrivacyNote, SectionLabel } from './Labels';
export { Button, type ButtonVariant } from './Button';
export { Card, Row } from './Card';
export { Dialog } from './Dialog';
export { Icon, type IconName } from './Icon';
export { Keycap, ShortcutKeys } from './Keycap';
export { LevelWaveform, wavePath } from './LevelWaveform';
export { ProgressBar } from './ProgressBar';
export { SegmentedControl, type SegmentOption } from './SegmentedControl';
export { Select, TextInput, type SelectOption } from './Field';
export { StatusDot, type StatusDotKind } from './StatusDot';
export { Switch } from './Switch';
export { ToastHost, toastDuration, type Toast, type ToastAction } from './ToastHost';
export { Wordmark } from './Wordmark';
export { formatCount, shortcutKeys, shortcutText, shortcutUpper } from './shortcutFormat';
