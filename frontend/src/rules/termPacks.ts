import type { EngineSettings } from './settings';

// Vocabulary packs added to the prompt for a field of work. Each term is used
// exactly as written.
export interface TermPack {
  id: string;
  label: string;
  terms: readonly string[];
}

export const TERM_PACKS: readonly TermPack[] = [
  { id: 'general', label: 'General (no pack)', terms: [] },
  {
    id: 'software',
    label: 'Software / Hi-Tech',
    terms: [
      'deploy', 'deployment', 'sprint', 'feature', 'bug', 'pull request', 'code review', 'merge',
      'commit', 'branch', 'repository', 'staging', 'production', 'backend', 'frontend', 'API',
      'endpoint', 'database', 'cache', 'latency', 'refactor', 'release', 'rollback', 'pipeline',
      'CI/CD', 'Kubernetes', 'Docker', 'cloud', 'microservices', 'framework', 'debug', 'standup',
      'backlog', 'roadmap', 'MVP', 'DevOps', 'monitoring',
    ],
  },
  {
    id: 'medical',
    label: 'Medical',
    terms: [
      'anamnesis', 'diagnosis', 'prognosis', 'CT', 'MRI', 'ultrasound', 'ECG', 'blood pressure',
      'saturation', 'hemoglobin', 'biopsy', 'oncology', 'cardiology', 'neurology', 'pediatrics',
      'dosage', 'prescription', 'symptoms', 'chronic', 'acute', 'inflammation', 'infection',
      'antibiotics', 'vaccination', 'referral', 'follow-up', 'lab results', 'imaging', 'surgery',
      'anesthesia', 'recovery', 'discharge', 'ICU', 'ER', 'triage',
    ],
  },
  {
    id: 'legal',
    label: 'Legal',
    terms: [
      'plaintiff', 'defendant', 'litigation', 'arbitration', 'mediation', 'contract', 'clause',
      'liability', 'damages', 'injunction', 'affidavit', 'testimony', 'jurisdiction', 'precedent',
      'appeal', 'verdict', 'settlement', 'due diligence', 'intellectual property', 'trademark',
      'copyright', 'patent', 'NDA', 'compliance', 'regulation', 'statute', 'indemnification',
      'power of attorney', 'notary', 'hearing', 'motion', 'discovery',
    ],
  },
  {
    id: 'finance',
    label: 'Finance',
    terms: [
      'portfolio', 'equity', 'dividend', 'revenue', 'EBITDA', 'cash flow', 'balance sheet', 'P&L',
      'ROI', 'valuation', 'due diligence', 'liquidity', 'assets', 'liabilities', 'hedge',
      'derivatives', 'bonds', 'yield', 'interest rate', 'inflation', 'forecast', 'budget',
      'quarterly', 'fiscal', 'audit', 'capital', 'venture capital', 'IPO', 'merger', 'acquisition',
      'margin', 'leverage', 'amortization', 'depreciation',
    ],
  },
  {
    id: 'marketing',
    label: 'Marketing',
    terms: [
      'campaign', 'funnel', 'conversion', 'engagement', 'retention', 'churn', 'CTR', 'CPC', 'CPM',
      'ROI', 'branding', 'positioning', 'segmentation', 'persona', 'A/B testing', 'landing page',
      'SEO', 'organic', 'paid media', 'influencer', 'content marketing', 'newsletter', 'lead',
      'attribution', 'impressions', 'reach', 'awareness', 'launch', 'go-to-market', 'storytelling',
      'copywriting',
    ],
  },
  {
    id: 'culinary',
    label: 'Culinary',
    terms: [
      'mise en place', 'sous vide', 'julienne', 'brunoise', 'sauté', 'braise', 'blanch', 'deglaze',
      'reduction', 'emulsion', 'roux', 'confit', 'tartare', 'carpaccio', 'al dente', 'umami',
      'garnish', 'plating', 'consommé', 'velouté', 'béchamel', 'hollandaise', 'vinaigrette',
      'marinade', 'sear', 'caramelize', 'proof', 'ferment', 'knead', 'fold', 'whisk', 'zest',
      'infusion', 'gastronomy',
    ],
  },
];

// The terms of a pack, or null for an unknown id.
export function termPack(id: string): readonly string[] | null {
  return TERM_PACKS.find((pack) => pack.id === id)?.terms ?? null;
}

export type PromptPurpose = 'dictation' | 'meeting';

// The pack a transcription uses: meetings, their polish and files follow the
// meeting switch, dictations the dictation switch.
export function packInUse(
  engine: Pick<EngineSettings, 'domainPack' | 'domainPackInDictation' | 'domainPackInMeetings'>,
  purpose: PromptPurpose,
): string {
  const on = purpose === 'meeting' ? engine.domainPackInMeetings : engine.domainPackInDictation;
  return on ? engine.domainPack : 'general';
}
