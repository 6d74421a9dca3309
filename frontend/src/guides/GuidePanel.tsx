// The running guide beside the canvas: its steps with a progress bar, the step's text, the live
// checklist against the open project, and Back / Skip / Next (Finish); plus the pulsing frame that
// points at the step's screen element.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import { readFile } from '../bridge';
import { check_function_examples } from '../expressions/explain';
import type { DirtyTracker } from '../project/dirty';
import { project_store } from '../project/store';
import { type Check, type CheckContext, check_met, describe_check } from './checks';
import { GuideMarkdown } from './markdown';
import { guide_registry } from './registry';
import { guide_state, type GuideState } from './start';
import './guides.css';

export function useGuideState(): GuideState {
  return useSyncExternalStore(guide_state.subscribe, guide_state.get);
}

/** The running guide and its current step (capped at the last one), or null. */
export function useActiveStep() {
  const gs = useGuideState();
  const entry = gs.activeId ? guide_registry().find((e) => e.guide.id === gs.activeId) : undefined;
  if (!entry) return null;
  const steps = entry.guide.steps;
  const index = Math.min(gs.step, steps.length - 1);
  return { gs, guide: entry.guide, index, step: steps[index] };
}

/** The engine's verdict on the user-function examples each time the user changes them while the
 *  step is shown; a project opened or a step changed is no change of theirs. */
function useExamplesVerdict(wanted: boolean, stepStartedAt: number): CheckContext['examples'] {
  const lines = useStore(project_store, (s) => s.pool.userFunctions);
  const path = useStore(project_store, (s) => s.currentPath);
  const [verdict, setVerdict] = useState<CheckContext['examples']>(null);
  const seen = useRef<{ key: string; text: string } | null>(null);
  const key = `${stepStartedAt}\n${path}`;
  const text = (lines ?? []).join('\n');
  useEffect(() => {
    const before = seen.current;
    seen.current = { key, text };
    if (!wanted || !before || before.key !== key || before.text === text) return;
    const at = Date.now();
    let live = true;
    check_function_examples(text.split('\n')).then(
      (r) => { if (live) setVerdict({ ok: r.motore && r.falliti.length === 0, at }); },
      () => { if (live) setVerdict({ ok: false, at }); });
    return () => { live = false; };
  }, [wanted, key, text]);
  return verdict;
}

/** The project file as it lies on disk, read again after each save and each logged file change. */
function useSavedFile(wanted: boolean, savedAt: number, lastLog: string): string | null {
  const path = useStore(project_store, (s) => s.currentPath);
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (!wanted || !path) {
      setText(null);
      return;
    }
    let live = true;
    readFile(path).then((t) => { if (live) setText(t); }, () => { if (live) setText(null); });
    return () => { live = false; };
  }, [wanted, path, savedAt, lastLog]);
  return text;
}

function useCheckContext(dirty: DirtyTracker, stepStartedAt: number, checks: Check[]): CheckContext {
  const pool = useStore(project_store, (s) => s.pool);
  const nodes = useStore(project_store, (s) => s.nodes);
  const edges = useStore(project_store, (s) => s.edges);
  const logs = useStore(project_store, (s) => s.logs);
  const lastRun = useStore(project_store, (s) => s.lastRun);
  const environments = useStore(project_store, (s) => s.environments);
  const { modificato, salvatoAlle } = useStore(dirty.state);
  const examples = useExamplesVerdict(checks.some((c) => c.k === 'examples'), stepStartedAt);
  const savedFile = useSavedFile(checks.some((c) => c.k === 'file'), salvatoAlle, logs[logs.length - 1]?.id ?? '');
  return useMemo(() => ({
    pool, nodes, edges, lastRun, environments, stepStartedAt, examples, savedFile,
    logs: logs.map((l) => ({ message: l.message, at: l.timestamp })),
    saved: !modificato && salvatoAlle >= stepStartedAt,
  }), [pool, nodes, edges, logs, lastRun, environments, stepStartedAt, modificato, salvatoAlle, examples, savedFile]);
}

export function GuidePanel({ dirty }: { dirty: DirtyTracker }) {
  const active = useActiveStep();
  const ctx = useCheckContext(dirty, active?.gs.stepStartedAt ?? 0, active && !active.gs.finished ? active.step.checks : []);
  if (!active) return null;
  const { gs, guide, index, step } = active;
  const met = step.checks.map((c) => check_met(c, ctx));
  const done = step.checks.length > 0 && met.every(Boolean);
  const last = index === guide.steps.length - 1;
  const forward = () => (last ? guide_state.finish() : guide_state.goTo(index + 1));
  const segment = (i: number) => (gs.finished || i < index ? 'done' : i === index ? 'current' : 'todo');
  return (
    <aside className="guide-panel" data-testid="guide-panel">
      <header className="guide-panel__head">
        <div><b>{guide.title}</b><div className="muted" data-testid="guide-step-count">{gs.finished ? 'Completed' : `Step ${index + 1} of ${guide.steps.length}`}</div></div>
        <button type="button" title="Close the guide (your progress is kept)" onClick={() => guide_state.close()}>×</button>
      </header>
      <div className="guide-panel__bar">{guide.steps.map((_, i) => <span key={i} className={`is-${segment(i)}`} />)}</div>
      {gs.finished ? (
        <div className="guide-panel__body">
          <h3>Guide completed</h3>
          <p className="muted">The project stays in the Kestrel Guides folder of your documents. Help → Guides has the others.</p>
          <button type="button" className="primary" onClick={() => guide_state.close()}>Close</button>
        </div>
      ) : (
        <>
          <div className="guide-panel__body">
            <h3 data-testid="guide-step-title">{step.title}</h3>
            <GuideMarkdown text={step.body} />
            {step.checks.length > 0 && (
              <ul className="guide-checks" data-testid="guide-checks">
                {step.checks.map((c, i) => (
                  <li key={i} className={met[i] ? 'is-met' : ''} data-met={met[i]}>{met[i] ? '✓' : '○'} {step.checkText[i] ?? describe_check(c)}</li>
                ))}
              </ul>
            )}
            {done && <p className="ok">Done — press Next.</p>}
          </div>
          <footer className="guide-panel__foot">
            <button type="button" disabled={index === 0} onClick={() => guide_state.goTo(index - 1)}>Back</button>
            <span className="spacer" />
            {step.checks.length > 0 && !done && <button type="button" title="Go on without completing this step" onClick={forward}>Skip</button>}
            <button type="button" className="primary" disabled={step.checks.length > 0 && !done} onClick={forward}>{last ? 'Finish' : 'Next'}</button>
          </footer>
        </>
      )}
    </aside>
  );
}

function target_element(target: string): Element | null {
  if (target.startsWith('node:')) {
    const type = target.slice(5);
    const node = project_store.getState().nodes.find((n) => n.data.type === type);
    return node ? document.querySelector(`.react-flow__node[data-id="${CSS.escape(node.id)}"]`) : null;
  }
  return document.querySelector(`[data-guide="${CSS.escape(target)}"]`);
}

/** A pulsing frame 4 px outside the current step's element, measured now, every 400 ms and on resize.
 *  A measure is drawn only for the target it was taken of: a finished guide or the next step never
 *  shows the frame of the step before, not even for the frame before the new measure. */
export function GuideHighlight() {
  const active = useActiveStep();
  const target = active && !active.gs.finished ? active.step.highlight : null;
  const [measured, setMeasured] = useState<{ target: string; rect: DOMRect } | null>(null);
  useEffect(() => {
    if (!target) {
      setMeasured(null);
      return;
    }
    let shown = false;
    const measure = () => {
      const el = target_element(target);
      // Brought into its scrolled list once, so the frame is not drawn over whatever hides it.
      if (el && !shown) {
        el.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
        shown = true;
      }
      const r = el?.getBoundingClientRect();
      setMeasured(r && r.width > 0 && r.height > 0 ? { target, rect: r } : null);
    };
    measure();
    const timer = setInterval(measure, 400);
    window.addEventListener('resize', measure);
    return () => { clearInterval(timer); window.removeEventListener('resize', measure); };
  }, [target]);
  if (!target || measured?.target !== target) return null;
  const { rect } = measured;
  return <div className="guide-highlight" data-testid="guide-highlight" data-target={target}
    style={{ left: rect.left - 4, top: rect.top - 4, width: rect.width + 8, height: rect.height + 8 }} />;
}
