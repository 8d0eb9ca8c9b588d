// The whole seconds a meeting has run at `now`, pauses included, from the
// start time both the console's clock and the saved meeting's length read;
// 0 without a start.
export function meetingSeconds(startedAt: number | null, now: number): number {
  if (startedAt === null) return 0;
  return Math.max(0, Math.floor((now - startedAt) / 1_000));
}
