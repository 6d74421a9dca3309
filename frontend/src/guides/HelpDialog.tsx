// The "Help & Guide" dialog: the guides with their progress, the PDF manuals and the details line.
import { useEffect, useState } from 'react';
import { is_desktop, manualOpen, manualsList, shell_call } from '../bridge';
import type { DesignerContext } from '../actions/commands';
import { Modal } from '../ui/Modal';
import { HELP_TAB_KEY, read_help_tab, read_progress, system_text, type HelpTab } from './progress';
import { guide_groups, guide_registry, type GuideEntry } from './registry';
import { start_guide } from './start';

interface Manual { id: string; title: string; order: number; summary: string }

export function HelpDialog({ ctx, onClose }: { ctx: DesignerContext; onClose: () => void }) {
  const [tab, setTab] = useState<HelpTab>(read_help_tab);
  const [manuals, setManuals] = useState<Manual[] | null>(null);
  const [manualsError, setManualsError] = useState('');
  const [opening, setOpening] = useState('');
  const [version, setVersion] = useState('');
  const [guideError, setGuideError] = useState('');
  const [copied, setCopied] = useState(false);
  const [progress] = useState(read_progress);
  const guides = guide_registry();

  useEffect(() => {
    let live = true;
    if (!is_desktop()) setManuals([]);
    else manualsList().then((m) => live && setManuals(m as unknown as Manual[])).catch((e) => { if (live) { setManuals([]); setManualsError(String(e?.message ?? e)); } });
    shell_call<string>('app_version').then((v) => live && setVersion(v)).catch(() => undefined);
    return () => { live = false; };
  }, []);

  const choose = (t: HelpTab) => { setTab(t); try { localStorage.setItem(HELP_TAB_KEY, t); } catch { /* ignored */ } };
  const inProgress = guides.filter((e) => progress[e.guide.id] && !progress[e.guide.id].finished).length;
  const done = guides.filter((e) => progress[e.guide.id]?.finished).length;
  const details = `Kestrel Studio ${version || '(browser)'} · ${system_text(navigator.userAgent)}`;
  const start = async (e: GuideEntry, mode: 'continue' | 'fresh') => {
    setGuideError('');
    try {
      if (await start_guide(ctx, e, mode)) onClose();
    } catch (err) {
      setGuideError(String((err as Error)?.message ?? err));
    }
  };
  const open = async (m: Manual) => {
    setOpening(m.id);
    setTimeout(() => setOpening(''), 1200);
    try { await manualOpen(m.id); } catch (err) { setManualsError(`${m.title}: ${String((err as Error)?.message ?? err)}`); }
  };
  return (
    <Modal title="Help & Guide" onClose={onClose} width={760} testId="help-dialog"
      footer={<><span className="muted" data-testid="help-details">{details}</span><span className="spacer" />
        <button type="button" title="Copy version and system, to paste in a problem report" onClick={() => navigator.clipboard.writeText(details).then(() => { setCopied(true); setTimeout(() => setCopied(false), 1500); }).catch(() => undefined)}>{copied ? 'Copied' : 'Copy details'}</button>
        <button type="button" onClick={onClose}>Close</button></>}>
      <nav className="tabs">
        <button type="button" className={tab === 'guides' ? 'on' : ''} onClick={() => choose('guides')}>Guides <small>{guides.length}{inProgress ? ` · ${inProgress} in progress` : ''}</small></button>
        <button type="button" className={tab === 'manuals' ? 'on' : ''} onClick={() => choose('manuals')}>Manuals <small>{manuals ? manuals.length : ''}</small></button>
        <button type="button" className={tab === 'assistant' ? 'on' : ''} onClick={() => choose('assistant')}>Assistant <small>soon</small></button>
      </nav>
      {tab === 'guides' && (
        <div>
          <p className="muted">Step-by-step tutorials inside the studio. Each one works on its own copy of a project, in the <i>Kestrel Guides</i> folder of your documents.{done ? ` · ${done} of ${guides.length} completed` : ''}</p>
          {guide_groups(guides).map((g) => (
            <section key={g.group}>
              <h3>{g.group}</h3>
              {g.entries.map((e) => {
                const p = progress[e.guide.id];
                const going = !!p && !p.finished;
                return (
                  <div key={e.guide.id} className="guide-card" data-testid={`guide-${e.guide.id}`}>
                    <div><b>{e.guide.title}</b> <small className="muted">{e.guide.minutes} min · {e.guide.steps.length} steps{p?.finished ? ' · completed' : going ? ` · at step ${p.step + 1}` : ''}</small></div>
                    <div className="muted">{e.guide.summary}</div>
                    {e.guide.needs && <div className="muted">Needs {e.guide.needs}</div>}
                    <div className="guide-card__buttons">
                      {going && <button type="button" className="primary" onClick={() => void start(e, 'continue')}>Continue</button>}
                      <button type="button" className={going ? '' : 'primary'} title={p ? 'Start again from a fresh copy of the project' : undefined} onClick={() => void start(e, 'fresh')}>{p ? 'Start over' : 'Start'}</button>
                    </div>
                  </div>
                );
              })}
            </section>
          ))}
          {guideError && <p className="error-box">{guideError}</p>}
        </div>
      )}
      {tab === 'manuals' && (
        <div>
          <p className="muted">PDF manuals of this version. They open in your system's PDF viewer.</p>
          {manuals === null ? <p>Loading…</p> : manuals.length === 0 && !manualsError ? <p className="muted">{is_desktop() ? 'No manuals found in this installation.' : 'Manuals are available in the desktop app.'}</p> : null}
          {manualsError && <p className="error-box">{manualsError}</p>}
          <div className="manual-grid">
            {(manuals ?? []).map((m) => (
              <button type="button" key={m.id} className={`manual-card${opening === m.id ? ' is-opening' : ''}`} title={`Open “${m.title}” (PDF)`} onClick={() => void open(m)}>
                <b>{String(m.order).padStart(2, '0')} {m.title}</b><span className="muted">{m.summary}</span>
              </button>
            ))}
          </div>
        </div>
      )}
      {tab === 'assistant' && (
        <div className="guide-card muted"><b>Assistant — coming in a future version</b><p>Ask questions about Kestrel and get help designing and fixing your flows, right here in the studio. Until then, the guides and the manuals cover every feature of this version.</p></div>
      )}
    </Modal>
  );
}
