import { LIGHT_MODEL, companionBuild, modelsOffered, recommendedModel, type DeviceKindOrUnknown } from '../../rules/models';

export interface ModelSections {
  recommended: string[];
  companion: string | null;
  light: string | null;
  all: string[];
}

// Which model rows each part of the screen shows, without duplicates.
export function modelSections(
  language: string,
  kind: DeviceKindOrUnknown,
  transcription: string,
  live: string,
  installed: readonly string[],
): ModelSections {
  const recommendedId = recommendedModel(language, kind);
  const companion = companionBuild(language, kind);
  const recommended = [recommendedId];
  for (const id of [transcription, live]) {
    if (id && id !== recommendedId && id !== companion && !recommended.includes(id)) recommended.push(id);
  }
  const light = companion ? null : LIGHT_MODEL;
  const shown = new Set([...recommended, ...(companion ? [companion] : []), LIGHT_MODEL]);
  const all = modelsOffered(language, installed)
    .map((model) => model.id)
    .filter((id) => !shown.has(id) && !(companion && id === 'tiny'));
  return { recommended, companion, light, all };
}
