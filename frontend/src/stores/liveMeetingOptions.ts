import { uiLog, type LiveMeetingOptions } from '../bridge';
import { HEBREW_MODEL } from '../rules/models';
import { promptFor } from '../rules/prompt';
import type { AppSettings } from '../rules/settings';

// The options of a live meeting's transcription. The chunks detect the
// language themselves, except on the language-tuned model, which is told it.
export function liveMeetingOptions(config: AppSettings, downloaded: readonly string[]): LiveMeetingOptions {
  const { engine } = config;
  const live = engine.liveModelId.trim();
  const model = live && live !== engine.modelId && downloaded.includes(live) ? live : engine.modelId;
  const configured = engine.language.trim();
  const told = model === HEBREW_MODEL && configured !== '' && configured !== 'auto';
  const language = told ? configured : 'auto';
  const prompt = promptFor(engine, 'meeting');
  let line = `live meeting: language=${language} (model ${model})`;
  if (told) {
    line +=
      ' - language-tuned model, so the chunks are told the language: on English speech it is 56.4% wrong detecting and 36.8% told';
  } else if (configured !== '' && configured !== 'auto') {
    line += ` (detecting per chunk; the configured '${configured}' still applies to the polish)`;
  }
  void uiLog(line);
  return {
    temperature: engine.creativity,
    modelId: engine.modelId,
    liveModelId: engine.liveModelId,
    language,
    ...(prompt ? { prompt } : {}),
  };
}
