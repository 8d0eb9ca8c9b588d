// What a feedback message must be before it is sent, and the texts of a
// failed send.

export const SUPPORT_EMAIL = 'support@orvel.app';
export const EXAMPLE_EMAIL = 'you@example.com';
export const MESSAGE_LIMIT = 4_000;

// Characters (code points) of the trimmed text.
export function messageLength(text: string): number {
  return [...text.trim()].length;
}

export function messageValid(text: string): boolean {
  const length = messageLength(text);
  return length >= 1 && length <= MESSAGE_LIMIT;
}

const ADDRESS = /^[^\s@<>()[\]\\,;:"]+@[^\s@<>()[\]\\,;:"]+\.[A-Za-z]{2,}$/u;

export function emailValid(email: string): boolean {
  const trimmed = email.trim();
  return [...trimmed].length <= 254 && ADDRESS.test(trimmed);
}

export function sendFailureText(code: string | null): string {
  if (code === 'network') return "Couldn't send: no connection. Your text is still here.";
  if (code === 'too_many_requests') return 'Too many messages from this connection in the last hour. Your text is still here; try again later.';
  return "Couldn't send right now. Your text is still here. Try again in a few minutes.";
}
