// Guide progress in the browser's local storage, and the details line of the Help dialog.

export const PROGRESS_KEY = 'kestrel.guides.progress';
export const HELP_TAB_KEY = 'kestrel.help.tab';

export interface GuideProgress {
  step: number;
  projectPath: string;
  finished: boolean;
}

export function read_progress(storage: Pick<Storage, 'getItem'> = localStorage): Record<string, GuideProgress> {
  try {
    const v = JSON.parse(storage.getItem(PROGRESS_KEY) ?? '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

export function write_progress(id: string, entry: GuideProgress, storage: Pick<Storage, 'getItem' | 'setItem'> = localStorage): void {
  try {
    storage.setItem(PROGRESS_KEY, JSON.stringify({ ...read_progress(storage), [id]: entry }));
  } catch {
    /* storage unavailable */
  }
}

export type HelpTab = 'guides' | 'manuals' | 'assistant';

export function read_help_tab(storage: Pick<Storage, 'getItem'> = localStorage): HelpTab {
  try {
    const v = storage.getItem(HELP_TAB_KEY);
    return v === 'manuals' || v === 'assistant' ? v : 'guides';
  } catch {
    return 'guides';
  }
}

/** "<OS> · <engine>" from a user-agent text, an empty part left out. */
export function system_text(ua: string): string {
  const win = /Windows NT [\d.]+/.exec(ua);
  const mac = /Mac OS X ([\d_.]+)/.exec(ua);
  const os = win ? win[0] : mac ? `Mac OS X ${mac[1].replaceAll('_', '.')}` : ua.includes('Linux') ? 'Linux' : 'unknown OS';
  const edg = /Edg\/([\d.]+)/.exec(ua);
  const wk = /AppleWebKit\/([\d.]+)/.exec(ua);
  const engine = edg ? `WebView2 ${edg[1]}` : wk ? `WebKit ${wk[1]}` : '';
  return [os, engine].filter((s) => s !== '').join(' · ');
}
