import {
  AudioLines,
  Bug,
  Check,
  CircleUser,
  Copy,
  FileText,
  House,
  Info,
  Library,
  Lock,
  Mail,
  Mic,
  Settings,
  Square,
  Users,
  X,
  type LucideIcon,
} from 'lucide-react';

// The icons the screens use, by name.
const icons = {
  home: House,
  microphone: Mic,
  groups: Users,
  document: FileText,
  library: Library,
  settings: Settings,
  models: AudioLines,
  account: CircleUser,
  contact: Mail,
  bug: Bug,
  lock: Lock,
  info: Info,
  check: Check,
  close: X,
  stop: Square,
  copy: Copy,
} satisfies Record<string, LucideIcon>;

export type IconName = keyof typeof icons;

export interface IconProps {
  name: IconName | string;
  size?: number;
  filled?: boolean;
  className?: string;
}

// An icon by name; an unknown name shows the info icon.
export function Icon({ name, size = 18, filled = false, className }: IconProps) {
  const Glyph: LucideIcon = (icons as Record<string, LucideIcon>)[name] ?? Info;
  return (
    <Glyph
      aria-hidden="true"
      data-icon={name in icons ? name : 'info'}
      size={size}
      strokeWidth={1.75}
      fill={filled ? 'currentColor' : 'none'}
      fillOpacity={filled ? 0.18 : undefined}
      className={className}
    />
  );
}
