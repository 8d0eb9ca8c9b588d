export type WindowKind = 'main' | 'hud' | 'meetingpopup';

// Which window this page is, from its query: "hud" wins over "meetingpopup".
export function windowKind(search: string): WindowKind {
  const params = new URLSearchParams(search);
  if (params.has('hud')) return 'hud';
  if (params.has('meetingpopup')) return 'meetingpopup';
  return 'main';
}
