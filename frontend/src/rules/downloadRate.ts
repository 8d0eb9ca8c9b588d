// Live figures of a running download from its byte counts.
export interface DownloadEstimate {
  pct: number | null;
  downloadedBytes: number;
  totalBytes: number | null;
  bytesPerSec: number | null;
  etaSec: number | null;
}

// Smooths the rate over samples; a count that went down (a restarted part)
// forgets the rate until the next sample.
export class DownloadRateEstimator {
  private previous: { downloadedBytes: number; atMs: number } | null = null;
  private rate: number | null = null;

  sample(downloadedBytes: number, totalBytes: number | null, atMs: number): DownloadEstimate {
    const previous = this.previous;
    if (previous) {
      if (downloadedBytes < previous.downloadedBytes) {
        this.rate = null;
      } else if (atMs > previous.atMs) {
        const instant = ((downloadedBytes - previous.downloadedBytes) * 1000) / (atMs - previous.atMs);
        this.rate = this.rate === null ? instant : 0.3 * instant + 0.7 * this.rate;
      }
    }
    this.previous = { downloadedBytes, atMs };

    const known = totalBytes !== null && totalBytes > 0;
    const bytesPerSec = this.rate !== null && this.rate > 0 ? this.rate : null;
    return {
      pct: known ? Math.min(100, Math.max(0, (downloadedBytes / totalBytes) * 100)) : null,
      downloadedBytes,
      totalBytes,
      bytesPerSec,
      etaSec: known && bytesPerSec !== null ? Math.max(0, (totalBytes - downloadedBytes) / bytesPerSec) : null,
    };
  }

  reset(): void {
    this.previous = null;
    this.rate = null;
  }
}
