// Waits before a failed save or append is tried again; the last one repeats.
export const RETRY_DELAYS_MS = [2_000, 5_000, 15_000, 30_000, 60_000];
// A save or append that failed this many times is given up (after about a
// quarter of an hour) and the user is told.
export const MAX_SAVE_ATTEMPTS = 18;

export const retryDelay = (attempt: number) => RETRY_DELAYS_MS[Math.min(attempt, RETRY_DELAYS_MS.length - 1)]!;
