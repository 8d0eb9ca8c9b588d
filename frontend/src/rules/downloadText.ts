// Texts of a running download: its size, its rate and the time left.

const isCount = (value: number | null | undefined): value is number =>
  typeof value === 'number' && Number.isFinite(value);

export function sizeText(bytes: number | null | undefined): string {
  if (!isCount(bytes) || bytes < 0) return '-';
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes >= 1e6) return `${Math.round(bytes / 1e6)} MB`;
  if (bytes >= 1e3) return `${Math.round(bytes / 1e3)} KB`;
  return `${bytes} B`;
}

export function rateText(bytesPerSec: number | null | undefined): string {
  if (!isCount(bytesPerSec) || bytesPerSec <= 0) return '-';
  if (bytesPerSec >= 1e6) return `${(bytesPerSec / 1e6).toFixed(1)} MB/s`;
  if (bytesPerSec >= 1e3) return `${Math.round(bytesPerSec / 1e3)} KB/s`;
  return `${Math.round(bytesPerSec)} B/s`;
}

const twoDigits = (value: number) => String(value).padStart(2, '0');

export function timeLeftText(seconds: number | null | undefined): string {
  if (!isCount(seconds) || seconds < 0) return '-';
  const s = Math.round(seconds);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${twoDigits(s % 60)}s`;
  return `${Math.floor(s / 3600)}h ${twoDigits(Math.floor((s % 3600) / 60))}m`;
}
