// A service stopped from the designer: a Webhook Receiver without a listen time feeding a File
// Output in append mode, beside the lane's error handler. The answered requests reach the file
// while the service runs; Stop ends the receiver's input with the requests it answered, the run
// completes, and every answered request is in the file once.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { close_node_window, jsonl_rows, log_text, open_node_window, open_project, plan_edge as edge, plan_lane as lane, plan_node as node } from './plan_builders';
import { unused_port } from './ports';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, fresh_work_folder } from './shots';

const WORK = join(tmpdir(), `kestrel-service-stop-e2e-${process.pid}`);
const PROJECT = join(WORK, 'service.kvplan');
let designer: Designer | undefined;
let port = 0;

beforeAll(async () => {
  fresh_work_folder(WORK);
  port = unused_port();
  writeFileSync(join(WORK, 'orders.jsonl'), '{"order":"A0"}\n');
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_s', label: 'Service', userFunctions: [], variables: [], lanes: [lane('lane_orders', 'Orders', 0)] },
      nodes: [
        node('hook', 'webhook_receiver', 'lane_orders', 0, { port, path: '/orders', pollIntervalMs: 20 }),
        node('orders', 'sink_file', 'lane_orders', 260, { path: join(WORK, 'orders.jsonl'), format: 'jsonl', mode: 'append' }),
        // The designer gives every lane one; a stop must not cut it off.
        node('errors', 'error_handler', 'lane_orders', 520, { rules: '[]' }),
      ],
      edges: [edge('hook', 'orders')],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  designer = await open_designer([PROJECT]);
  await open_project(designer.page, 'hook');
});

afterAll(async () => {
  await close_designer(designer);
  rmSync(WORK, { recursive: true, force: true });
});

const page = () => designer!.page;
const logText = () => log_text(page());

describe('a service stopped from the designer', () => {
  it('shows in its window the overflow policy the run uses when none is stored', async () => {
    const win = await open_node_window(page(), 'hook');
    await win.getByRole('tab', { name: 'Configuration' }).click();
    expect(await win.getByTestId('prop-overflow').innerText()).toContain('Refuse — answer 503 so the sender retries');
    expect(await win.getByTestId('prop-deadLetterAfterRuns').inputValue()).toBe('3');
    await win.getByText('Buffer & deduplication').scrollIntoViewIfNeeded();
    await page().screenshot({ path: join(SHOTS, 'webhook-receiver-window.png') });
    await close_node_window(page());
  });

  it('writes every request it answered and completes', async () => {
    await page().getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(logText, { timeout: 15_000 }).toContain('Webhook Receiver: listening on');
    for (const order of ['A1', 'A2', 'A3']) {
      const answer = await fetch(`http://127.0.0.1:${port}/orders`, { method: 'POST', body: JSON.stringify({ order }) });
      expect(answer.status).toBe(200);
    }
    // Added to the target as the service runs, before any Stop.
    await expect.poll(() => jsonl_rows(join(WORK, 'orders.jsonl')).map((r) => r.order), { timeout: 15_000 })
      .toEqual(['A0', 'A1', 'A2', 'A3']);
    await page().getByTestId('toolbar').getByRole('button', { name: 'Stop', exact: true }).click();
    await expect.poll(logText, { timeout: 20_000 }).toContain('✓ Run completed');
    await expect.poll(() => page().getByTestId('run-state').innerText(), { timeout: 10_000 }).toContain('idle');
    await page().screenshot({ path: join(SHOTS, 'service-stopped.png') });
    expect(jsonl_rows(join(WORK, 'orders.jsonl')).map((r) => r.order)).toEqual(['A0', 'A1', 'A2', 'A3']);
  });
});
