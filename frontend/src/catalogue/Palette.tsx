// The node palette: the kinds of the catalogue in fixed groups, dragged onto a lane canvas.
import { node_kind } from './palette';

export const PALETTE_MIME = 'application/kestrel-node';

export const PALETTE_GROUPS: [string, string[]][] = [
  ['Input', ['source_db', 'source_file', 'source_http', 'source_ftp', 'ldap_source', 'github_source', 'dir_watcher', 'source_activemq', 'source_mqtt', 'webhook_receiver', 'watchdog', 'bridge_in']],
  ['Transform', ['log', 'data_quality', 'union', 'filter', 'transform', 'join', 'tmap', 'aggregate', 'json_parser', 'xml_parser', 'script', 'window', 'materialize', 'explode', 'report_generator', 'pivot', 'ldap_auth']],
  ['Output', ['json_serializer', 'xml_serializer', 'sink_db', 'sink_file', 'sink_activemq', 'sink_mqtt', 'sink_ftp', 'mail_sink', 'webhook_responder', 'bridge_out']],
  ['Flow', ['stop', 'lane_start', 'lane_end']],
  ['DevOps', ['shell_exec', 'ssh_exec']],
];

// The kind being dragged; cleared 100 ms after the drag ends so a drop in the same moment still reads it.
let dragged: string | null = null;
export const dragged_kind = () => dragged;

export function Palette() {
  return (
    <aside className="palette" data-testid="palette">
      <h2 className="palette__title">Components</h2>
      {PALETTE_GROUPS.map(([group, types]) => (
        <section key={group} className="palette__group">
          <h3>{group}</h3>
          {types.map((type) => {
            const kind = node_kind(type);
            if (!kind) return null;
            return (
              <div key={type} className="palette__item" draggable data-guide={`palette:${type}`} style={{ ['--kind-color' as string]: kind.color }}
                onDragStart={(e) => {
                  dragged = type;
                  e.dataTransfer.setData(PALETTE_MIME, type);
                  e.dataTransfer.effectAllowed = 'copy';
                }}
                onDragEnd={() => setTimeout(() => { dragged = null; }, 100)}>
                <span className="palette__dot" style={{ background: kind.color }} />
                {kind.label}
              </div>
            );
          })}
        </section>
      ))}
      <p className="palette__hint">Drag a component onto a lane.</p>
    </aside>
  );
}
