// The lane stack under the pool header: lane headers with their controls, resource strips,
// canvases and resize bars.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { confirm } from '../bridge';
import type { DirtyTracker } from '../project/dirty';
import type { Lane } from '../model/model';
import { node_in, nodes_of_lane } from '../project/node_index';
import { project_store } from '../project/store';
import { LaneCanvas } from './LaneCanvas';
import { RESOURCE_ICONS, RESOURCE_MENU, add_resource_node } from './resources';

const STATUS_ICON: Record<string, string> = { untested: '◌', testing: '⟳', ok: '✓', error: '✗' };

export function file_name_of(path: string): string {
  return (path.split(/[\\/]/).pop() ?? '').replace(/\.kvplan$/i, '');
}

function ResourceStrip({ lane }: { lane: Lane }) {
  const api = project_store;
  const [menu, setMenu] = useState(false);
  const [chipMenu, setChipMenu] = useState<string | null>(null);
  return (
    <div className="resource-strip">
      <span className="resource-strip__caption">Resources</span>
      {lane.resources.map((r) => (
        <span key={r.id} className={`chip chip--${r.status}`} data-guide={`resource:${r.kind}`}>
          <button type="button" title={`Configure ${r.label}`} onClick={() => { api.getState().selectLane(lane.id); api.getState().selectResource(r.id); }}>
            {RESOURCE_ICONS[r.kind] ?? '•'} {r.label} <span className="chip__status">{STATUS_ICON[r.status] ?? '◌'}</span>
          </button>
          <button type="button" title="Add node to canvas" onClick={() => setChipMenu(chipMenu === r.id ? null : r.id)}>+</button>
          {chipMenu === r.id && (
            <div className="menu">
              <div className="menu__title">{r.label}</div>
              {r.actions.map((a) => (
                <button type="button" key={a.id} onClick={() => { setChipMenu(null); add_resource_node(api, lane.id, r, a, true); }}>{a.label}</button>
              ))}
            </div>
          )}
        </span>
      ))}
      <span className="resource-strip__add">
        <button type="button" data-guide="add-resource" onClick={() => setMenu(!menu)}>Add resource</button>
        {menu && (
          <div className="menu">
            <div className="menu__title">Resource type</div>
            {RESOURCE_MENU.map((m) => (
              <button type="button" key={m.kind} onClick={() => {
                setMenu(false);
                api.getState().addResource(lane.id, { kind: m.kind, label: m.label, config: { ...m.config }, actions: m.actions.map((a) => ({ ...a, propsOverride: { ...a.propsOverride } })) });
              }}>{m.entry}</button>
            ))}
          </div>
        )}
      </span>
    </div>
  );
}

/** The ids of the lanes whose canvases are mounted: one more lane each frame, in order, so that
 * opening a project of many lanes draws them one by one and the page keeps answering meanwhile. */
function useMountedLanes(lanes: Lane[]): ReadonlySet<string> {
  const [mounted, setMounted] = useState<ReadonlySet<string>>(() => new Set());
  const next = lanes.find((l) => !l.collapsed && !mounted.has(l.id));
  useEffect(() => {
    if (!next) return;
    const frame = requestAnimationFrame(() => setMounted((m) => new Set(m).add(next.id)));
    return () => cancelAnimationFrame(frame);
  }, [next]);
  return mounted;
}

function LaneView({ lane, first, last, expandedCount, mounted }: { lane: Lane; first: boolean; last: boolean; expandedCount: number; mounted: boolean }) {
  const api = project_store;
  const nodeCount = useStore(api, (s) => nodes_of_lane(s.nodes, lane.id).length);
  const focus = useStore(api, (s) => s.focusRequest);
  const focusInLane = useStore(api, (s) => !!s.focusRequest && node_in(s.nodes, s.focusRequest.nodeId)?.data.laneId === lane.id);
  const upd = (p: Partial<Lane>) => api.getState().updateLane(lane.id, p);
  useEffect(() => {
    if (!focusInLane) return;
    if (lane.collapsed) upd({ collapsed: false });
    const t = setTimeout(() => document.getElementById(`lane-${lane.id}`)?.scrollIntoView({ behavior: 'smooth', block: 'center' }), 80);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focus]);
  const startResize = (e: React.MouseEvent) => {
    const y0 = e.clientY;
    const h0 = lane.height;
    const move = (m: MouseEvent) => upd({ height: Math.min(900, Math.max(120, Math.round(h0 + m.clientY - y0))) });
    const up = () => { window.removeEventListener('mousemove', move); window.removeEventListener('mouseup', up); };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  return (
    <section className="lane" id={`lane-${lane.id}`} style={{ borderColor: lane.color }} data-testid={`lane-${lane.label}`}>
      <header className="lane__header">
        <span className="lane__dot" style={{ background: lane.color }} />
        <input className="lane__label" value={lane.label} aria-label="Lane name" onChange={(e) => upd({ label: e.target.value })} />
        <span className="lane__counters">{nodeCount} {nodeCount === 1 ? 'node' : 'nodes'} · {lane.resources.length} {lane.resources.length === 1 ? 'resource' : 'resources'} · {lane.height}px</span>
        <span className="lane__tools">
          <input type="color" title="Lane color" value={lane.color} onChange={(e) => upd({ color: e.target.value })} />
          <button type="button" title="Move up" disabled={first} onClick={() => api.getState().moveLane(lane.id, 'up')}>↑</button>
          <button type="button" title="Move down" disabled={last} onClick={() => api.getState().moveLane(lane.id, 'down')}>↓</button>
          <button type="button" title="Distribute height evenly" onClick={() => {
            const h = Math.max(120, Math.floor((window.innerHeight - 120 - 130 - 60) / Math.max(1, expandedCount)));
            for (const l of api.getState().pool.lanes) if (!l.collapsed) api.getState().updateLane(l.id, { height: h });
          }}>⇕</button>
          <button type="button" title={lane.height >= 600 ? 'Shrink' : 'Maximize'} onClick={() => upd({ height: lane.height >= 600 ? 200 : 700 })}>⤢</button>
          <button type="button" title={lane.collapsed ? 'Expand' : 'Collapse'} onClick={() => upd({ collapsed: !lane.collapsed })}>{lane.collapsed ? '▸' : '▾'}</button>
          <button type="button" title="Delete lane" onClick={async () => {
            if (await confirm(`Delete "${lane.label}"?`, 'Delete lane', 'Delete')) api.getState().deleteLane(lane.id);
          }}>✕</button>
        </span>
      </header>
      {!lane.collapsed && (
        <>
          <ResourceStrip lane={lane} />
          {mounted ? <LaneCanvas lane={lane} /> : <div className="lane-canvas" style={{ height: lane.height }} />}
          <div className="lane__resize" title="Drag to resize" onMouseDown={startResize} />
        </>
      )}
    </section>
  );
}

export function Lanes({ dirty }: { dirty: DirtyTracker }) {
  const api = project_store;
  const pool = useStore(api, (s) => s.pool);
  const path = useStore(api, (s) => s.currentPath);
  const newer = useStore(api, (s) => s.newerProject);
  const modified = useStore(dirty.state, (s) => s.modificato);
  const lanes = pool.lanes.slice().sort((a, b) => a.order - b.order);
  const expanded = lanes.filter((l) => !l.collapsed).length;
  const mounted = useMountedLanes(lanes);
  return (
    <div className="lanes" data-testid="lanes">
      <div className="pool-header">
        <input className="pool-header__label" value={pool.label} aria-label="Pool name" onChange={(e) => api.getState().updatePool({ label: e.target.value })} />
        <span data-testid="pool-counts">{lanes.length} {lanes.length === 1 ? 'lane' : 'lanes'} · {pool.variables.length} shared {pool.variables.length === 1 ? 'variable' : 'variables'}</span>
        {path ? <span className="pool-header__file" title={path}>{file_name_of(path)}</span>
          : <span className="pool-header__file" title="Project not saved yet"><i>unsaved project</i></span>}
        {modified && <span className="pool-header__modified" title="There are changes not saved to the file">● unsaved changes</span>}
        {newer && path === newer.originalPath && (
          <span title="Saved by a newer Kestrel Studio: Save asks for a new file, the original stays untouched"> newer version — save as copy</span>
        )}
      </div>
      {lanes.map((l, i) => <LaneView key={l.id} lane={l} first={i === 0} last={i === lanes.length - 1} expandedCount={expanded} mounted={mounted.has(l.id)} />)}
      <button type="button" className="lanes__add" onClick={() => api.getState().addLane()}>Add lane</button>
    </div>
  );
}
