// The SSH executor's resource choice reaches the plan; the executors' emitted fields per output mode.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { create_project_store } from '../project/store';
import { compile_plan } from '../compiler/plan';
import { NodeWindow } from './NodeWindow';
import { PanelStoreContext } from './store_context';
import { shell_fields, ssh_fields } from './kinds/exec';
import { header_rows, header_template } from './kinds/webhook';

afterEach(cleanup);

describe('SSH executor', () => {
  it('stores the chosen lane resource as config.resourceId, which the compiled plan resolves', async () => {
    const api = create_project_store();
    const laneId = api.getState().pool.lanes[0].id;
    api.getState().addResource(laneId, { kind: 'ssh', label: 'Build box', config: { host: 'box.local', port: '22', user: 'ci', authType: 'key' } });
    const resId = api.getState().pool.lanes[0].resources[0].id;
    api.getState().addNode('ssh_exec', laneId, 0, 0);
    const id = api.getState().nodes[api.getState().nodes.length - 1].id;
    render(<PanelStoreContext.Provider value={api}><NodeWindow nodeId={id} /></PanelStoreContext.Provider>);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    fireEvent.click(screen.getByTestId('ssh-resource').querySelector('button')!);
    fireEvent.mouseDown(screen.getByRole('option', { name: 'Build box' }));
    const node = api.getState().nodes.find((n) => n.id === id)!;
    expect(node.data.config.resourceId).toBe(resId);
    expect(node.data.props.resourceId).toBeUndefined();
    const s = api.getState();
    const spec = JSON.stringify(compile_plan(s.nodes, s.edges, s.pool, 'run_1'));
    expect(spec).toContain('box.local');
    expect(spec).toContain(resId);
    // The node's own connection fields, which the run does not read then, give way to the resource.
    expect(screen.queryByTestId('prop-host')).toBeNull();
    expect(screen.queryByTestId('prop-password')).toBeNull();
    expect(screen.getByText(/^Build box · ci@box\.local:22/)).toBeTruthy();
    fireEvent.click(screen.getByTestId('ssh-resource').querySelector('button')!);
    fireEvent.mouseDown(screen.getByRole('option', { name: '— no resource (use manual credentials) —' }));
    expect(screen.getByTestId('prop-host')).toBeTruthy();
  });
});

describe('emitted fields', () => {
  it.each([
    ['lines', ['line', 'line_number', 'stream', 'exit_code', 'duration_ms']],
    ['summary', ['command', 'exit_code', 'stdout', 'stderr', 'stdout_lines', 'stderr_lines', 'duration_ms', 'ok']],
    ['jsonl', ['…JSON fields', '_exit_code']],
  ])('shell %s', (mode, names) => expect(shell_fields(mode).map((f) => f.name)).toEqual(names));
  it.each([
    ['lines', ['line', 'line_number', 'stream']],
    ['summary', ['stdout', 'stderr', 'stdout_lines', 'stderr_lines', 'ok']],
  ])('ssh %s adds its fields to the host, user, command, exit code and duration', (mode, names) =>
    expect(ssh_fields(mode).map((f) => f.name)).toEqual(['ssh_host', 'ssh_user', 'ssh_command', 'ssh_exit_code', 'ssh_duration_ms', ...names]));
});

describe('webhook panels', () => {
  it.each([
    ['{"X-Ready":"yes"}', [{ name: 'X-Ready', value: 'yes' }]],
    ['{"X-Count":3}', [{ name: 'X-Count', value: '3' }]],
    // What the run does with them: no header at all.
    ['not json', null],
    ['[{"name":"X-Data-Ready","value":"${READY}"}]', null],
  ])('header rows of %s', (text, rows) => expect(header_rows(text)).toEqual(rows));
  it('writes only rows with a name, trimmed', () =>
    expect(header_template([{ name: ' X-A ', value: '$id ' }, { name: '  ', value: 'lost' }])).toBe('{"X-A":"$id "}'));
  it('the receiver stores its fixed schema on open', async () => {
    const api = create_project_store();
    api.getState().addNode('webhook_receiver', api.getState().pool.lanes[0].id, 0, 0);
    const id = api.getState().nodes[api.getState().nodes.length - 1].id;
    render(<PanelStoreContext.Provider value={api}><NodeWindow nodeId={id} /></PanelStoreContext.Provider>);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    const schema = JSON.parse(String(api.getState().nodes.find((n) => n.id === id)!.data.props.outputSchema));
    expect(schema.map((f: { name: string }) => f.name)).toEqual(['event_id', 'event_type', 'source_ip', 'webhook_path', 'payload', 'headers', 'received_at', 'signature_valid']);
    expect(schema[7]).toMatchObject({ id: 'wh_signature_valid', type: 'boolean', nullable: true });
  });
  it('a receiver on a webhook resource shows the port it listens on and the resource\'s signature defaults', async () => {
    const api = create_project_store();
    const lane = api.getState().pool.lanes[0].id;
    api.getState().addResource(lane, { kind: 'webhook', label: 'Hooks', config: { port: '9200', sigHeader: 'X-Signature', sigAlgo: 'sha1' }, actions: [] });
    const resource = api.getState().pool.lanes[0].resources[0];
    api.getState().addNode('webhook_receiver', lane, 0, 0);
    const id = api.getState().nodes[api.getState().nodes.length - 1].id;
    api.getState().updateNodeProp(id, 'port', '9110');
    api.getState().updateNodeConfig(id, { resourceId: resource.id });
    render(<PanelStoreContext.Provider value={api}><NodeWindow nodeId={id} /></PanelStoreContext.Provider>);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    const port = screen.getByTestId('prop-port') as HTMLInputElement;
    expect([port.value, port.disabled]).toEqual(['9200', true]);
    expect((screen.getByTestId('prop-sigHeader') as HTMLInputElement).value).toBe('X-Signature');
    expect(screen.getByTestId('prop-sigAlgo').textContent).toBe('HMAC-SHA1 (legacy)');
  });
});
