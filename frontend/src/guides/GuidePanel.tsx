// The running guide beside the canvas: its steps with a progress bar, the step's text, the live
// checklist against the open project, and Back / Skip / Next (Finish); plus the pulsing frame that
// points at the step's screen element.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import { httpTest, invoke_command, list_folder, readFile } from '../bridge';
import { check_function_examples } from '../expressions/explain';
import type { DirtyTracker } from '../project/dirty';
import { project_store } from '../project/store';
import { type Check, type CheckContext, check_met, describe_check, outcome_requests } from './checks';
import { all_read, merge_outcomes, no_outcomes, no_requests, read_outcomes, type Outcomes } from './outcomes';
import { GuideMarkdown } from './markdown';
import { guide_registry, start_node_ids, type GuideEntry } from './registry';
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
  return { gs, entry, guide: entry.guide, index, step: steps[index] };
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

const folder_of = (path: string | null) => (path ? path.slice(0, Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))) : '');

/** The readings of the step's outcome checks: taken when the step opens, when a run ends, when a
 *  log line arrives and every second while a run goes on; one reading at a time. */
function useOutcomes(checks: Check[], stepStartedAt: number, startIds: ReadonlySet<string>): Outcomes {
  const requests = useMemo(() => outcome_requests(checks), [checks]);
  const lastRun = useStore(project_store, (s) => s.lastRun);
  const running = useStore(project_store, (s) => s.running);
  const lastLog = useStore(project_store, (s) => s.logs[s.logs.length - 1]?.id ?? '');
  const [outcomes, setOutcomes] = useState<Outcomes>(no_outcomes);
  const [tick, setTick] = useState(0);
  // One reading at a time: a cause that comes while one is under way asks for one more after it.
  const reader = useRef({ busy: false, again: false, step: stepStartedAt, requests, startIds, mounted: true });
  reader.current.requests = requests;
  reader.current.startIds = startIds;
  useEffect(() => {
    reader.current.step = stepStartedAt;
    setOutcomes(no_outcomes());
  }, [stepStartedAt]);
  useEffect(() => {
    const r = reader.current;
    r.mounted = true;
    return () => { r.mounted = false; };
  }, []);
  useEffect(() => {
    if (!running || no_requests(requests)) return;
    const timer = setInterval(() => setTick((t) => t + 1), 1000);
    return () => clearInterval(timer);
  }, [running, requests]);
  useEffect(() => {
    const r = reader.current;
    if (no_requests(r.requests)) return;
    if (r.busy) {
      r.again = true;
      return;
    }
    void (async () => {
      r.busy = true;
      do {
        r.again = false;
        const step = r.step;
        const s = project_store.getState();
        const got = await read_outcomes(r.requests, {
          nodes: s.nodes, edges: s.edges, pool: s.pool, startIds: r.startIds, folder: folder_of(s.currentPath),
          read_file: readFile,
          list_folder,
          db_query: (request) => invoke_command('db_query', { request }),
          http_get: (url) => httpTest({ method: 'GET', url, headers: {}, timeoutSec: 5 }),
        }, Date.now());
        if (r.mounted && step === r.step) setOutcomes((o) => merge_outcomes(o, got));
      } while (r.again && r.mounted);
      r.busy = false;
    })();
  }, [requests, stepStartedAt, lastRun, lastLog, tick]);
  return outcomes;
}

function useCheckContext(dirty: DirtyTracker, stepStartedAt: number, checks: Check[], entry: GuideEntry | undefined): CheckContext {
  const pool = useStore(project_store, (s) => s.pool);
  const nodes = useStore(project_store, (s) => s.nodes);
  const edges = useStore(project_store, (s) => s.edges);
  const logs = useStore(project_store, (s) => s.logs);
  const lastRun = useStore(project_store, (s) => s.lastRun);
  const environments = useStore(project_store, (s) => s.environments);
  const nodeStats = useStore(project_store, (s) => s.nodeStats);
  const path = useStore(project_store, (s) => s.currentPath);
  const { modificato, salvatoAlle } = useStore(dirty.state);
  const startIds = useMemo(() => (entry ? start_node_ids(entry) : new Set<string>()), [entry]);
  const examples = useExamplesVerdict(checks.some((c) => c.k === 'examples'), stepStartedAt);
  const savedFile = useSavedFile(checks.some((c) => c.k === 'saved_without'), salvatoAlle, logs[logs.length - 1]?.id ?? '');
  const outcomes = useOutcomes(checks, stepStartedAt, startIds);
  return useMemo(() => ({
    pool, nodes, edges, lastRun, environments, stepStartedAt, examples, savedFile, startIds, nodeStats, outcomes,
    folder: folder_of(path),
    logs: logs.map((l) => ({ message: l.message, at: l.timestamp })),
    saved: !modificato && salvatoAlle >= stepStartedAt,
  }), [pool, nodes, edges, logs, lastRun, environments, stepStartedAt, modificato, salvatoAlle, examples, savedFile, startIds, nodeStats, outcomes, path]);
}

const NO_CHECKS: Check[] = [];

const label_in = (nodes: { id: string; data: { label?: string } }[]) => (id: string) => String(nodes.find((n) => n.id === id)?.data.label ?? id);

export function GuidePanel({ dirty }: { dirty: DirtyTracker }) {
  const active = useActiveStep();
  const ctx = useCheckContext(dirty, active?.gs.stepStartedAt ?? 0, active && !active.gs.finished ? active.step.checks : NO_CHECKS, active?.entry);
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
              <ul className="guide-checks" data-testid="guide-checks" data-outcomes={all_read(outcome_requests(step.checks), ctx.outcomes, ctx) ? 'read' : 'reading'}>
                {step.checks.map((c, i) => (
                  <li key={i} className={met[i] ? 'is-met' : ''} data-met={met[i]}>{met[i] ? '✓' : '○'} {step.checkText[i] ?? describe_check(c, label_in(ctx.nodes))}</li>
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
