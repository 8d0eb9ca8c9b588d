import { LevelWaveform, ProgressBar } from '../../kit';
import type { DownloadEstimate } from '../../rules/downloadRate';
import { rateText, sizeText, timeLeftText } from '../../rules/downloadText';
import type { ModelStatus } from '../../stores/models';
import type { DownloadStep } from './onboardingRules';
import styles from './Onboarding.module.css';

// A running download as the controller estimates it.
export type ModelDownloadView = DownloadEstimate;

export interface ProgressStepProps {
  modelStatus: ModelStatus;
  downloading: boolean;
  percent: number;
  download: ModelDownloadView | null;
  step: DownloadStep | null;
}

// The download and the loading of the model.
export function ProgressStep({ modelStatus, downloading, percent, download, step }: ProgressStepProps) {
  const loading = modelStatus === 'loading';
  // a download is told once its bytes flow: one asked for a file already on
  // this computer ends before any
  const fetching = downloading && download !== null && !loading;
  const several = step !== null && step.total > 1;
  const shown = modelStatus === 'ready' && !downloading ? 100 : percent;
  const totalKnown = download !== null && download.totalBytes !== null && download.totalBytes > 0;

  let right: string;
  if (!downloading) right = modelStatus === 'ready' ? 'Done' : 'Preparing…';
  else if (totalKnown && download)
    right = `${sizeText(download.downloadedBytes)} / ${sizeText(download.totalBytes)} · ${timeLeftText(download.etaSec)} left`;
  else right = `${sizeText(download?.downloadedBytes ?? 0)} downloaded`;

  return (
    <section className={styles.step} aria-label="Download">
      <LevelWaveform level={0.14} width={140} height={30} />
      <h1 className={styles.heading}>
        {!fetching ? 'Almost there' : several ? 'Downloading your models' : 'Downloading your model'}
      </h1>
      <p className={styles.text}>
        {loading
          ? 'Loading the model into the engine.'
          : !fetching
            ? 'Getting your model ready.'
            : several && step
              ? `One moment. Model ${step.index} of ${step.total}. They run once, and you're set.`
              : "One moment. We're downloading your model. It runs once, and you're set."}
      </p>
      <ProgressBar label="Download progress" percent={downloading && !totalKnown ? null : shown} />
      <div className={styles.progressLine}>
        <span>{downloading ? rateText(download?.bytesPerSec) : '-'}</span>
        <span>{right}</span>
      </div>
    </section>
  );
}
