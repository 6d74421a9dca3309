// The designer window: toolbar, palette, lanes, properties panel, monitor, log panel and the
// floating Log Viewer; the project listeners, event polling and keyboard chords are set up once.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { destroy_window, is_desktop, listen, on_close_requested, on_stream_end, open_stream, set_dialog_folder, shell_call, studioSetProjectFile } from '../bridge';
import { Lanes, file_name_of } from '../canvas/Lanes';
import { SidePanel } from '../canvas/SidePanel';
import { Palette } from '../catalogue/Palette';
import { choose_lanes_source, clear_canvas, new_project, open_project, save, save_as, start_run, stop_current_run, type DesignerContext, type PendingReport } from '../actions/commands';
import { confirm_discard } from '../project/dirty';
import { install_project_listeners } from '../project/listeners';
import { project_store } from '../project/store';
import { handle_undo_key } from '../project/undo';
import { confirm } from '../bridge';
import { LogPanel } from '../run/LogPanel';
import { LogViewer } from '../run/LogViewer';
import { NodeWindowHost } from '../panels/NodeWindowHost';
import { MonitorPanel } from '../run/MonitorPanel';
import { run_monitor } from '../run/monitor';
import { create_event_poller } from '../run/polling';
import { DecodeTablesDialog } from '../dialogs/DecodeTablesDialog';
import { EnvironmentsDialog } from '../dialogs/EnvironmentsDialog';
import { LineageDialog } from '../dialogs/LineageDialog';
import { LaneImportDialog } from '../dialogs/LaneImportDialog';
import { CompatibilityDialog } from '../dialogs/CompatibilityDialog';
import { HistoryDialog } from '../dialogs/HistoryDialog';
import { UserFunctionsDialog } from '../dialogs/UserFunctionsDialog';
import { HelpDialog } from '../guides/HelpDialog';
import { CompileDialog } from '../artifact/CompileDialog';
import { SigningDialog } from '../artifact/SigningDialog';
import { generate_artifact } from '../actions/generate';
import { GuideHighlight, GuidePanel, useActiveStep } from '../guides/GuidePanel';
import { PageDialogHost } from './PageDialog';
import { StudioGone } from './StudioGone';
import { keep_unsaved_changes, offer_recovery_file, type KeptChanges } from '../actions/recovery';
import { ClipboardCommands } from '../canvas/clipboard_commands';
import { install_clipboard_keys } from '../canvas/clipboard_keys';
import { PasteNoteDialog } from '../canvas/PasteNoteDialog';

/** The event the studio sends its pages when it is asked to stop (studio/stop_handoff.hpp). */
const STUDIO_STOPPING_EVENT = 'kx:studio-stopping';

/** Longest time between the two clicks of a double click. */
const DOUBLE_CLICK_MS = 400;

let context: (DesignerContext & { busyStore: ReturnType<typeof busy_store> }) | null = null;

function busy_store() {
  let state = { opening: false, saving: false };
  const subs = new Set<() => void>();
  return {
    get: () => state,
    set(flag: 'opening' | 'saving', on: boolean) { state = { ...state, [flag]: on }; subs.forEach((f) => f()); },
    subscribe(f: () => void) { subs.add(f); return () => subs.delete(f); },
  };
}

function designer_context() {
  if (context) return context;
  const listeners = install_project_listeners(project_store);
  const busyStore = busy_store();
  run_monitor.enable();
  context = {
    api: project_store, dirty: listeners.dirty, undo: listeners.undo,
    poller: create_event_poller(project_store), busy: busyStore.set, busyStore,
  };
  return context;
}

function useBusy(ctx: ReturnType<typeof designer_context>) {
  const [, tick] = useState(0);
  useEffect(() => { const off = ctx.busyStore.subscribe(() => tick((x) => x + 1)); return () => { off(); }; }, [ctx]);
  return ctx.busyStore.get();
}

function Toolbar({ ctx }: { ctx: ReturnType<typeof designer_context> }) {
  const running = useStore(project_store, (s) => s.running);
  const lanes = useStore(project_store, (s) => s.pool.lanes.length);
  const nodes = useStore(project_store, (s) => s.nodes.filter((n) => n.data.type !== 'lane_start' && n.data.type !== 'lane_end').length);
  const { puoAnnullare, puoRipetere } = useStore(ctx.undo.flags);
  const busy = useBusy(ctx);
  const [menu, setMenu] = useState(false);
  const [laneSource, setLaneSource] = useState<Awaited<ReturnType<typeof choose_lanes_source>>>(null);
  const [dialog, setDialog] = useState<'' | 'environments' | 'tables' | 'help' | 'lineage' | 'functions' | 'history' | 'compile' | 'signing'>('');
  const mod = /Mac|iPhone|iPad/.test(navigator.platform) ? '⌘' : 'Ctrl';
  const item = (label: string, key: string, hint: string, fn: () => void, disabled = false) => (
    <button type="button" role="menuitem" disabled={disabled} title={hint} onClick={() => { setMenu(false); fn(); }}>
      <span>{label}</span>{key && <small>{key}</small>}
    </button>
  );
  useEffect(() => {
    if (!menu) return;
    const close = (e: KeyboardEvent) => e.key === 'Escape' && setMenu(false);
    window.addEventListener('keydown', close);
    return () => window.removeEventListener('keydown', close);
  }, [menu]);
  return (
    <header className="toolbar" data-testid="toolbar">
      <span className="toolbar__mark"><b>Kestrel</b> Studio</span>
      <span className="toolbar__menu">
        <button type="button" data-guide="project-menu" title="New, open, save" onClick={() => setMenu(!menu)}>{busy.opening ? 'Opening…' : busy.saving ? 'Saving…' : 'Project'}</button>
        {menu && (
          <div className="menu" role="menu">
            {item('New', `${mod}+N`, 'Start an empty project', () => void new_project(ctx))}
            {item('Open…', `${mod}+O`, '', () => void open_project(ctx), busy.opening)}
            {item('Import lanes…', '', 'Add lanes of another project next to these', () => void choose_lanes_source(ctx).then(setLaneSource))}
            {item('Save', `${mod}+S`, 'Overwrites the open file', () => void save(ctx), busy.saving)}
            {item('Save as…', `${mod}+Shift+S`, 'Choose the file', () => void save_as(ctx), busy.saving)}
          </div>
        )}
      </span>
      <button type="button" title="Version history" onClick={() => setDialog('history')}>History</button>
      <button type="button" data-guide="environments" title="Environments / profiles (test, dev, prod)" onClick={() => setDialog('environments')}>Environments</button>
      <button type="button" title="KXEL user functions" onClick={() => setDialog('functions')}>Functions</button>
      <button type="button" title={'Decode tables (code → description) for decode("table", code)'} onClick={() => setDialog('tables')}>Tables</button>
      <button type="button" title="Field lineage: where a field comes from and what it feeds" onClick={() => setDialog('lineage')}>Lineage</button>
      <button type="button" data-guide="compile" title="Compile / generate artifact for the runner" onClick={() => setDialog('compile')}>Compile</button>
      <button type="button" data-guide="signing" title="Signing key (Ed25519): generate, unlock, export public key" onClick={() => setDialog('signing')}>Signing</button>
      <button type="button" data-guide="run" className="toolbar__run" title="Run the pipeline on the local engine" disabled={running} onClick={() => void start_run(ctx)}><span aria-hidden="true">▶ </span>Run</button>
      <button type="button" title="Stop pipeline" disabled={!running} onClick={() => stop_current_run(ctx)}><span aria-hidden="true">■ </span>Stop</button>
      <button type="button" title="Undo (Ctrl+Z)" disabled={!puoAnnullare} onClick={() => ctx.undo.undo()}>↶</button>
      <button type="button" title="Redo (Ctrl+Shift+Z / Ctrl+Y)" disabled={!puoRipetere} onClick={() => ctx.undo.redo()}>↷</button>
      <button type="button" data-guide="add-lane" title="Add lane" onClick={() => project_store.getState().addLane()}>Lane</button>
      <button type="button" title="Remove all nodes and connections (lanes, resources and variables stay)" onClick={() => void clear_canvas(ctx)}>Clear</button>
      <button type="button" title="Help & guide" onClick={() => setDialog('help')}>Help</button>
      {laneSource && <LaneImportDialog path={laneSource.path} source={laneSource.project} onClose={() => setLaneSource(null)} />}
      {dialog === 'history' && <HistoryDialog ctx={ctx} onClose={() => setDialog('')} />}
      {dialog === 'environments' && <EnvironmentsDialog onClose={() => setDialog('')} />}
      {dialog === 'functions' && <UserFunctionsDialog onClose={() => setDialog('')} />}
      {dialog === 'tables' && <DecodeTablesDialog onClose={() => setDialog('')} />}
      {dialog === 'lineage' && <LineageDialog onClose={() => setDialog('')} />}
      {dialog === 'compile' && <CompileDialog onClose={() => setDialog('')}
        onGenerate={(m, p, l) => void generate_artifact(ctx, m, p, l).then((done) => done && setDialog(''))} />}
      {dialog === 'signing' && <SigningDialog onClose={() => setDialog('')} />}
      {dialog === 'help' && <HelpDialog ctx={ctx} onClose={() => setDialog('')} />}
      <span className="spacer" />
      <span className="toolbar__count">{lanes} {lanes === 1 ? 'lane' : 'lanes'} · {nodes} {nodes === 1 ? 'node' : 'nodes'}</span>
      <span className="toolbar__state" data-testid="run-state">{running ? '● running…' : '○ idle'}</span>
      <span className="toolbar__place">desktop</span>
    </header>
  );
}

/** The monitor in a floating window: dragged by its bar, resized by its grip, kept inside the page. */
function FloatingMonitor({ onDock, onClose }: { onDock: () => void; onClose: () => void }) {
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const [size, setSize] = useState({ width: 480, height: 440 });
  const ref = useRef<HTMLDivElement>(null);
  const here = () => pos ?? { left: ref.current?.offsetLeft ?? 0, top: ref.current?.offsetTop ?? 0 };
  const track = (move: (m: MouseEvent) => void) => {
    const up = () => { window.removeEventListener('mousemove', move); window.removeEventListener('mouseup', up); };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  const drag = (e: React.MouseEvent) => {
    if ((e.target as HTMLElement).closest('button')) return;
    const p0 = here();
    const x0 = e.clientX, y0 = e.clientY;
    track((m) => setPos({
      left: Math.min(Math.max(0, p0.left + m.clientX - x0), window.innerWidth - size.width),
      top: Math.min(Math.max(0, p0.top + m.clientY - y0), window.innerHeight - 40),
    }));
  };
  const resize = () => {
    const p0 = here();
    setPos(p0);
    track((m) => setSize({
      width: Math.min(Math.max(380, m.clientX - p0.left), window.innerWidth - p0.left - 8),
      height: Math.min(Math.max(240, m.clientY - p0.top - 26), window.innerHeight - p0.top - 34),
    }));
  };
  const place = pos ? { left: pos.left, top: pos.top } : { right: 16, bottom: 16 };
  return (
    <div className="monitor-float" ref={ref} style={{ ...place, width: size.width }} data-testid="monitor-float">
      <header onMouseDown={drag}><b>Monitor</b><span className="spacer" />
        <button type="button" onClick={onDock}>Dock again</button><button type="button" onClick={onClose}>Close</button></header>
      <div style={{ height: size.height, overflow: 'auto' }}><MonitorPanel /></div>
      <div className="monitor-float__grip" title="Resize" onMouseDown={resize} />
    </div>
  );
}

export function Designer() {
  const ctx = useMemo(designer_context, []);
  const selected = useStore(project_store, (s) => !!(s.selectedNodeId || s.selectedLaneId || s.selectedResourceId));
  const nodeOrResource = useStore(project_store, (s) => `${s.selectedNodeId}|${s.selectedLaneId}|${s.selectedResourceId}`);
  const path = useStore(project_store, (s) => s.currentPath);
  const modified = useStore(ctx.dirty.state, (s) => s.modificato);
  const [props, setProps] = useState(false);
  const [monitor, setMonitor] = useState<'closed' | 'docked' | 'float'>('closed');
  const [report, setReport] = useState<PendingReport | null>(null);
  // Set once the studio has stopped: where this page's unsaved changes were kept, if anywhere.
  const [gone, setGone] = useState<{ kept: KeptChanges | null } | null>(null);
  const guideTab = !!useActiveStep()?.step.highlight?.startsWith('tab:');

  // A card's click opens the panel only once a double click can no longer follow: opened at once,
  // the panel would take the place of a card near the right edge before the second click.
  useEffect(() => {
    if (!selected || !project_store.getState().selectedNodeId) { setProps(selected); return; }
    const t = setTimeout(() => setProps(true), DOUBLE_CLICK_MS);
    return () => clearTimeout(t);
  }, [nodeOrResource, selected]);
  useEffect(() => {
    const title = (modified ? '• ' : '') + (path ? `Kestrel Studio — ${file_name_of(path)}` : 'Kestrel Studio');
    document.title = title;
    shell_call('set_title', { title }).catch(() => undefined);
  }, [path, modified]);
  useEffect(() => { studioSetProjectFile(path).then(set_dialog_folder, () => undefined); }, [path]);
  useEffect(() => {
    ctx.show_report = setReport;
    return () => { ctx.show_report = undefined; };
  }, [ctx]);
  // The studio asked to stop: the unsaved changes go where the next studio finds them, then the
  // page says that its studio has gone.
  useEffect(() => listen(STUDIO_STOPPING_EVENT, (payload) => {
    const p = (payload ?? {}) as { stopId?: number; recoveryFolder?: string };
    void keep_unsaved_changes(ctx, String(p.recoveryFolder ?? '')).then((kept) => {
      setGone({ kept });
      return shell_call('stopping_answer', { stopId: p.stopId, project: kept.project, kept: kept.kept, error: kept.error ?? null });
    }).catch(() => undefined);
  }), [ctx]);
  // The event stream ended: the studio went away (a kill, a crash), or the stream is opened again.
  useEffect(() => on_stream_end(() => {
    shell_call('app_version').then(open_stream, () => setGone((g) => g ?? { kept: null }));
  }), []);
  // Changes a stopped studio kept for an untitled project are offered as the studio starts.
  useEffect(() => {
    if (!is_desktop()) return;
    shell_call<string>('recovery_folder').then((folder) => offer_recovery_file(ctx, folder ?? ''), () => undefined);
  }, [ctx]);
  // In a browser, leaving or reloading the page while the project is modified asks first.
  useEffect(() => {
    const warn = (e: BeforeUnloadEvent) => {
      if (!ctx.dirty.is_modified()) return;
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', warn);
    return () => window.removeEventListener('beforeunload', warn);
  }, [ctx]);
  useEffect(() => on_close_requested(async () => {
    if (await confirm_discard(ctx.dirty, 'close Kestrel Studio', (m, o) => confirm(m, o.title, o.okLabel))) void destroy_window();
  }), [ctx]);
  useEffect(() => install_clipboard_keys(ctx), [ctx]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      handle_undo_key(e, ctx.undo);
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      const k = e.key.toLowerCase();
      if (k === 's') { e.preventDefault(); void (e.shiftKey ? save_as(ctx) : save(ctx)); }
      else if (k === 'o' && !e.shiftKey) { e.preventDefault(); void open_project(ctx); }
      else if (k === 'n' && !e.shiftKey) { e.preventDefault(); void new_project(ctx); }
    };
    const guard = (e: DragEvent) => {
      if (!e.dataTransfer?.types.includes('Files')) return;
      e.preventDefault();
      if (e.type === 'dragover') e.dataTransfer.dropEffect = 'none';
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('dragover', guard);
    window.addEventListener('drop', guard);
    return () => { window.removeEventListener('keydown', onKey); window.removeEventListener('dragover', guard); window.removeEventListener('drop', guard); };
  }, [ctx]);

  return (
    <div className="designer" data-testid="app-shell">
      {gone && <StudioGone kept={gone.kept} modified={modified} />}
      <Toolbar ctx={ctx} />
      <GuideHighlight />
      <div className="designer__row">
        <Palette />
        <div className="designer__work">
          <main className="designer__lanes"><ClipboardCommands.Provider value={ctx}><Lanes dirty={ctx.dirty} /></ClipboardCommands.Provider></main>
          <GuidePanel dirty={ctx.dirty} />
          {props || guideTab ? <SidePanel onClose={() => setProps(false)} />
            : <button type="button" className="vtab" onClick={() => setProps(true)}><span>Properties</span></button>}
          {monitor === 'docked' ? (
            <aside className="monitor-dock">
              <header><b>Monitor</b>
                <button type="button" onClick={() => setMonitor('float')}>Detach into a floating window</button>
                <button type="button" data-testid="monitor-dock-close" onClick={() => setMonitor('closed')}>Close</button></header>
              <MonitorPanel />
            </aside>
          ) : <button type="button" className="vtab" data-guide="monitor" onClick={() => setMonitor('docked')}><span>Monitor</span></button>}
        </div>
      </div>
      <LogPanel />
      {monitor === 'float' && <FloatingMonitor onDock={() => setMonitor('docked')} onClose={() => setMonitor('closed')} />}
      <LogViewer />
      <NodeWindowHost />
      {report && <CompatibilityDialog report={report} onClose={() => setReport(null)} />}
      <PasteNoteDialog />
      <PageDialogHost />
    </div>
  );
}
