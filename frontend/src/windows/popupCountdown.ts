export const COUNTDOWN_MS = 5_000;
export const HARD_LIMIT_MS = 20_000;

// The pop-up's own timing: it expires 5 s after opening unless the pointer
// rests on it (the rest of the countdown waits while it does), and at the
// latest 20 s after opening, hovered or not.
export class PopupCountdown {
  private remaining: number | null = null;
  private startedAt = 0;
  private countdown: ReturnType<typeof setTimeout> | null = null;
  private hardLimit: ReturnType<typeof setTimeout> | null = null;
  private hovered = false;

  constructor(private readonly onExpire: () => void) {}

  open(): void {
    this.clear();
    this.remaining = COUNTDOWN_MS;
    this.hardLimit = setTimeout(() => this.expire(), HARD_LIMIT_MS);
    this.startCountdown();
  }

  pointerEnter(): void {
    this.hovered = true;
    if (this.countdown !== null && this.remaining !== null) {
      this.remaining = Math.max(0, this.remaining - (Date.now() - this.startedAt));
    }
    this.stopCountdown();
  }

  pointerLeave(): void {
    this.hovered = false;
    this.startCountdown();
  }

  // Stop pressed, or the page goes away.
  clear(): void {
    this.stopCountdown();
    if (this.hardLimit !== null) clearTimeout(this.hardLimit);
    this.hardLimit = null;
    this.remaining = null;
  }

  private startCountdown(): void {
    this.stopCountdown();
    if (this.remaining === null || this.hovered) return;
    this.startedAt = Date.now();
    this.countdown = setTimeout(() => this.expire(), this.remaining);
  }

  private stopCountdown(): void {
    if (this.countdown !== null) clearTimeout(this.countdown);
    this.countdown = null;
  }

  private expire(): void {
    this.clear();
    this.onExpire();
  }
}
