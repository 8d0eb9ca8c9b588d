import type { SegmentRow, TranscriptSegment } from '../bridge';

// The furthest a live line's words reach past its start when no later line
// starts sooner.
export const LIVE_LINE_REACH_CS = 3_000;

// A polish of a recording whose channels could not be told apart gives its
// lines no speaker: each takes the speaker the live transcript gave the time
// it starts in (the live line that started last before it, while that line
// still speaks), and none where no live line speaks. So no line is claimed
// for the user that the live transcript gave to someone else.
export function speakersFromLiveLines(
  polished: readonly TranscriptSegment[],
  live: readonly Pick<SegmentRow, 'startCs' | 'speaker'>[],
): TranscriptSegment[] {
  const starts = [...live].sort((a, b) => a.startCs - b.startCs);
  return polished.map((segment) => {
    if (segment.speaker !== null && segment.speaker !== undefined) return segment;
    let speaking: Pick<SegmentRow, 'startCs' | 'speaker'> | undefined;
    let next: number | undefined;
    for (const line of starts) {
      if (line.startCs > segment.startCs) {
        next = line.startCs;
        break;
      }
      speaking = line;
    }
    const reach = speaking ? Math.min(next ?? Infinity, speaking.startCs + LIVE_LINE_REACH_CS) : -Infinity;
    const speaker = speaking && segment.startCs < reach ? speaking.speaker : null;
    return { ...segment, speaker };
  });
}
