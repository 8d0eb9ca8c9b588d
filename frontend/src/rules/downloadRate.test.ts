// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { DownloadRateEstimator } from './downloadRate';

describe('download rate estimator', () => {
  it.each([
    [
      'smooths the rate and estimates the time left',
      [
        [0, 1000, 0],
        [100, 1000, 1000],
        [300, 1000, 2000],
      ],
      { pct: 30, bytesPerSec: 0.3 * 200 + 0.7 * 100, etaSec: 700 / 130 },
    ],
    [
      'a count that goes down forgets the rate',
      [
        [0, 1000, 0],
        [500, 1000, 1000],
        [200, 1000, 2000],
      ],
      { pct: 20, bytesPerSec: null, etaSec: null },
    ],
    [
      'the rate comes back with the next sample',
      [
        [500, 1000, 0],
        [200, 1000, 1000],
        [400, 1000, 2000],
      ],
      { pct: 40, bytesPerSec: 200, etaSec: 3 },
    ],
    [
      'no time passed keeps the rate',
      [
        [0, null, 0],
        [100, null, 1000],
        [150, null, 1000],
      ],
      { pct: null, bytesPerSec: 100, etaSec: null },
    ],
    ['an unknown total has no percentage', [[10, 0, 5]], { pct: null, bytesPerSec: null, etaSec: null }],
    ['more than the total stays at 100%', [[10, 5, 5]], { pct: 100, bytesPerSec: null, etaSec: null }],
  ] as const)('%s', (_, samples, expected) => {
    const estimator = new DownloadRateEstimator();
    let estimate;
    for (const [downloaded, total, at] of samples) estimate = estimator.sample(downloaded, total, at);
    expect(estimate).toMatchObject({
      pct: expected.pct,
      etaSec: expected.etaSec === null ? null : expect.closeTo(expected.etaSec, 6),
      bytesPerSec: expected.bytesPerSec === null ? null : expect.closeTo(expected.bytesPerSec, 6),
    });
  });

  it('starts afresh after a reset', () => {
    const estimator = new DownloadRateEstimator();
    estimator.sample(0, 100, 0);
    estimator.sample(50, 100, 1000);
    estimator.reset();
    expect(estimator.sample(60, 100, 2000).bytesPerSec).toBeNull();
  });
});
