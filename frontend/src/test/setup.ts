import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => {
  // Tests of pure rules may run without a page.
  if (typeof window === 'undefined') return;
  cleanup();
  localStorage.clear();
  delete window.__ORVEL__;
});
