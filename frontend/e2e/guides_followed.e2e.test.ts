// Every guide followed as written, from its start project as shipped, in one studio: each step
// done by the names of the buttons, tabs and fields its text gives; a step with checks turns done
// after the user's action and not before; each result the text promises (rows, a run's end, a
// message) comes. The guides that take an artifact to a server run their shell blocks, and the
// README's runner commands, on a "server" of their own (another folder and another HOME).
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync, spawnSync, type ChildProcess } from 'node:child_process';
import { createConnection } from 'node:net';
import { copyFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';
import { escape, guide_user, type GuideUser } from './guide_user';
import { guide_markdown, step_blocks } from './guide_text';
import { env, missing_test_servers, psql, psql_rows } from './test_servers';
import { unused_port } from './ports';
import { end_child_group, start_group } from './process_groups';
import { guide_server } from './guide_server';

let designer: Designer | undefined;
let page: Page;
let user: GuideUser;
let monitor: ChildProcess | undefined;
const server = guide_server();

beforeAll(async () => {
  fresh_work_folder(join(SHOTS, 'guides-followed'));
  // The desktop's dialogs, answered in order: guide 8 deletes a version of its history, guides 10
  // and 12 save their artifact in the project's folder (the studio's working folder), each twice:
  // compiled wrong first, then as the text says.
  designer = await open_designer([true, ...Array(4).fill('order-export.kvart')], { keyring: true });
  page = designer.page;
  user = guide_user(page);
});

// A guide that failed half way leaves its windows open, perhaps a service running: the next one
// starts from a fresh page, with no run left that would hold back the studio's working folder.
afterEach(async (ctx) => {
  await shot_if_failed(ctx, page, 'guides-followed');
  if (ctx.task.result?.state !== 'fail') return;
  const state = page.getByTestId('run-state');
  for (let stops = 0; stops < 2 && (await state.innerText().catch(() => '')).includes('running'); stops++) {
    await page.keyboard.press('Escape');
    await user.toolbar('Stop').click().catch(() => undefined);
    await expect.poll(() => state.innerText(), { timeout: 60_000 }).not.toContain('running').catch(() => undefined);
  }
  await page.reload({ waitUntil: 'load' });
  await page.getByTestId('toolbar').waitFor();
});

afterAll(async () => {
  try {
    await end_child_group(monitor);
    await close_designer(designer);
  } finally {
    server.remove();
  }
});

// A guide's whole walk, on a busy two-core machine; each step waits on the page's state.
const GUIDE_TIME = 600_000;
const exact_text = (text: string) => new RegExp(`^${escape(text)}$`);
const folder = (name: string) => join(designer!.studio.home, 'Documents', 'Kestrel Guides', name);
const read = (name: string, file: string) => readFileSync(join(folder(name), file), 'utf8');
/** The label of the card the guide's frame is drawn around. */
const highlighted_card = () => page.evaluate(() => {
  const frame = document.querySelector('[data-testid="guide-highlight"]')?.getBoundingClientRect();
  if (!frame) return '';
  const card = [...document.querySelectorAll('.react-flow__node')].find((n) => {
    const r = n.getBoundingClientRect();
    return Math.abs(r.left - 4 - frame.left) < 2 && Math.abs(r.top - 4 - frame.top) < 2;
  });
  return card?.querySelector('.card__name')?.getAttribute('title') ?? '';
});
const only = <T,>(list: T[]) => {
  expect(list).toHaveLength(1);
  return list[0];
};
const compile_dialog = () => page.getByTestId('compile-dialog');
/** Compile as guides 10 and 12 tell: the name under Compiled by (saved), the profile prod, the
 *  monitor; the trust store entry as Copy trust store entry copies it. */
async function compile(owner: string, monitor_url: string, profile = 'prod'): Promise<string> {
  await user.toolbar('Compile').click();
  const dialog = compile_dialog();
  const section = (title: string) => dialog.locator('section').filter({ has: page.locator('h3', { hasText: new RegExp(`^${title}`) }) });
  await expect.poll(() => section('Signing identity').innerText()).toContain('ed25519:');
  if (owner) {
    await section('Compiled by').locator('input').fill(owner);
    await user.button('Save', section('Compiled by')).click();
    await section('Compiled by').getByText('✓ saved').waitFor();
  }
  await section('Profile to freeze').locator('select').selectOption(profile);
  await section('Monitor').locator('input').fill(monitor_url);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await user.button('Copy trust store entry', section('Signing identity')).click();
  return page.evaluate(() => navigator.clipboard.readText());
}
/** The Validation tab's items, each as "node message", and back to the Log tab. */
const validation_items = async () => {
  const panel = page.getByTestId('log-panel');
  await panel.getByRole('button', { name: /^Validation/ }).click();
  const items = await panel.locator('.problem').allInnerTexts();
  await panel.getByRole('button', { name: /^Log/ }).click();
  return items.map((t) => t.replace(/^[⚠⛔]\s*/u, '').trim());
};
const shot = (name: string) => page.screenshot({ path: join(SHOTS, 'guides-followed', `${name}.png`) });

const PG = ['KX_TEST_PG_PORT', 'KX_TEST_PG_USER', 'KX_TEST_PG_PASSWORD', 'KX_TEST_PG_DATABASE'];
const no_pg = missing_test_servers(PG, 'start the servers with scripts/services/db', 'guide 2 skipped: no test PostgreSQL: start the servers with scripts/services/db').length > 0;

describe('guides followed as written', () => {
  it('1 Your first flow', async () => {
    const u = user;
    await u.start('first-flow');
    await u.at(1, 8, 'The canvas');
    await u.read_on();

    await u.at(2, 8, 'Add a File Input');
    await u.meet(() => u.drag('File Input', 'Customers', { x: 120, y: 90 }));

    await u.at(3, 8, 'Point it to the customers file');
    await u.meet(async () => {
      await u.open('File Input');
      await u.tab('Configuration');
      await u.field('File path').fill('data/customers.csv');
      await u.tab('Mapping');
      await u.button('Detect from file').click();
      await expect.poll(() => u.win().getByTestId('file-schema').locator('tbody tr').count()).toBe(4);
      await u.done();
    });

    await u.at(4, 8, 'Add Transform fields and connect it');
    await u.meet(async () => {
      await u.drag('Transform fields', 'Customers', { rightOf: 'File Input' });
      await u.connect('File Input', 'output', 'Transform fields');
    });

    await u.at(5, 8, 'Calculate a new field');
    await u.meet(async () => {
      await u.open('Transform fields');
      await u.tab('Mapping');
      await u.transform_field('name_upper', 'upper(name)');
      await u.done();
    });

    await u.at(6, 8, 'Write the result');
    await u.meet(async () => {
      await u.file_output('Customers', { rightOf: 'Transform fields' }, 'Transform fields', 'output', 'out/customers_upper.csv');
    });

    await u.at(7, 8, 'Run it');
    /** The File Output writing `path`. */
    const write_to = async (path: string) => {
      await u.open('File Output');
      await u.field('File path').fill(path);
      await u.done();
    };
    await u.meet(async () => {
      // Done wrong: the File Output's path changed since its step; the run completes, with its 8
      // rows, but out/customers_upper.csv is not written.
      await write_to('out/customers.csv');
      await u.run();
      await u.unmet([true, true, false, false]);
      await write_to('out/customers_upper.csv');
      await u.run();
    });
    expect(await u.log_text()).toContain('Run completed');
    await shot('01-run');

    await u.at(8, 8, 'Look at the result and save');
    const out = read('01-first-flow', 'out/customers_upper.csv').trim().split('\n');
    expect(out[0]).toBe('code,name,city,amount,name_upper');
    expect(out).toHaveLength(9);
    expect(out[1]).toBe('C001,Acme Tools,Turin,1200,ACME TOOLS');
    await u.meet(() => u.save());
    await u.finished();
  }, GUIDE_TIME);

  it.skipIf(no_pg)('2 All or nothing — transactions', async () => {
    const u = user;
    // The disposable database of the first step.
    const db = 'kx_guide_transactions';
    psql(`DROP DATABASE IF EXISTS ${db}`);
    psql(`CREATE DATABASE ${db}`);
    const rows = (sql: string) => psql_rows(sql, db);
    const written = () => rows('SELECT string_agg(xmin::text, \',\' ORDER BY order_id) FROM orders');

    await u.start('transactions');
    await u.at(1, 9, 'Before you start: a database');
    await u.read_on();

    await u.at(2, 9, 'Connect to the database');
    await u.meet(async () => {
      await page.getByTestId('toolbar').waitFor();
      await page.locator('.chip', { hasText: 'Guide database' }).click();
      const side = page.getByTestId('side-panel');
      await u.field('Host', side).fill('127.0.0.1');
      await u.field('Port', side).fill(env('KX_TEST_PG_PORT'));
      await u.field('Database', side).fill(db);
      await u.field('User', side).fill(env('KX_TEST_PG_USER'));
      await u.field('Password', side).fill(env('KX_TEST_PG_PASSWORD'));
      await u.button('Test connection', side).click();
      await side.getByText('connected', { exact: true }).waitFor();
    });

    await u.at(3, 9, 'Run it once');
    const password = async (text: string) => {
      await page.locator('.chip', { hasText: 'Guide database' }).click();
      await u.field('Password', page.getByTestId('side-panel')).fill(text);
    };
    await u.meet(async () => {
      // Done wrong: a password mistyped since the connection test; the run fails and no table is counted.
      await password('not-the-password');
      await u.run('failed');
      await u.unmet([false, false, false]);
      await password(env('KX_TEST_PG_PASSWORD'));
      await u.run();
    });
    expect(rows('SELECT count(*) FROM orders') + ' ' + rows('SELECT count(*) FROM order_lines')).toBe('5 12');
    expect(rows("SELECT string_agg(a.attname, ',' ORDER BY array_position(i.indkey, a.attnum)) FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) WHERE i.indrelid = 'order_lines'::regclass AND i.indisprimary")).toBe('order_id,line_no');
    const first = written();

    await u.at(4, 9, 'A line that does not fit');
    await expect.poll(() => page.getByTestId('guide-highlight').getAttribute('data-target')).toBe('node:source_file');
    await expect.poll(() => highlighted_card()).toBe('Lines file');
    const lines_file = async (path: string) => {
      await u.open('Lines file');
      await u.field('File path').fill(path);
      await u.done();
    };
    await u.meet(async () => {
      // Done wrong: the path without ".csv"; the run fails, but on a file it cannot open.
      await lines_file('data/order_lines_dup');
      await u.run('failed');
      await u.unmet([false, true, false]);
      await lines_file('data/order_lines_dup.csv');
      await u.run('failed');
    });
    expect(await u.log_text()).toContain('duplicate key value violates unique constraint "order_lines_pkey"');
    // Without a transaction the orders were written all the same.
    expect(written()).not.toBe(first);

    await u.at(5, 9, 'Create a transaction');
    await u.meet(async () => {
      const side = page.getByTestId('side-panel');
      await side.getByRole('button', { name: 'Transactions', exact: true }).click();
      await u.button('+ Transaction', side).click();
      await side.locator('.tx input').first().fill('order');
    });

    await u.at(6, 9, 'Put both DB Sinks in it');
    await u.meet(async () => {
      for (const sink of ['Orders table', 'Lines table']) {
        await u.open(sink);
        await u.tab('Configuration');
        await u.choose_in('Transaction', 'order (native)');
        await u.done();
      }
    });

    await u.at(7, 9, 'Repair the data, in a transaction');
    await u.meet(async () => {
      // Done wrong: Run before the path is set back; the transaction rolls back, the tables keep their rows.
      await u.run('failed');
      await u.unmet([false, false, false, true, true]);
      await lines_file('data/order_lines.csv');
      await u.run();
    });
    expect(rows('SELECT count(*) FROM orders') + ' ' + rows('SELECT count(*) FROM order_lines')).toBe('5 12');
    let good = written();

    await u.at(8, 9, 'The same mistake, now harmless');
    await u.meet(async () => {
      // Done wrong: Run with the good lines; it commits, nothing is rolled back.
      await u.run();
      await u.unmet([false, false, false, true, true]);
      expect(written()).not.toBe(good);
      good = written();
      await lines_file('data/order_lines_dup.csv');
      await u.run('failed');
    });
    expect(await u.log_text()).toContain("Transaction 'order': rolled back — a member failed");
    // Both tables keep the rows of the last good run.
    expect(written()).toBe(good);
    expect(rows('SELECT count(*) FROM order_lines')).toBe('12');
    await shot('02-rolled-back');

    await u.at(9, 9, 'Save, and where to go next');
    await u.meet(() => u.save());
    await u.finished();
  }, GUIDE_TIME);

  it('3 Good rows, bad rows — filters and rejects', async () => {
    const u = user;
    await u.start('filters');
    await u.at(1, 7, 'The project');
    await u.read_on();

    await u.at(2, 7, 'Add a Filter');
    await u.meet(async () => {
      await u.drag('Filter', 'Customers', { rightOf: 'Add VAT' });
      await u.connect('Add VAT', 'output', 'Filter');
    });

    await u.at(3, 7, 'Write the condition');
    await u.meet(async () => {
      await u.open('Filter');
      await u.tab('Configuration');
      await u.button('+ Condition').click();
      await u.win().getByPlaceholder('output name').fill('adults');
      await u.choose('Field', 'age');
      await u.choose('Operator', '≥ greater or equal');
      await u.field('Value').fill('18');
      expect(await u.win().getByTestId('equivalent-kxel').innerText()).toMatch(/\bage\b.* >= 18/);
      await u.done();
    });

    await u.at(4, 7, 'Two exits');
    await u.meet(async () => {
      await u.connect('Filter', await u.handle('Filter', '#1 adults'), 'Adults');
      await u.connect('Filter', await u.handle('Filter', '#2 reject'), 'Rejected');
    });

    await u.at(5, 7, 'Run and count');
    const condition_value = async (value: string) => {
      await u.open('Filter');
      await u.tab('Configuration');
      await u.field('Value').fill(value);
      await u.done();
    };
    await u.meet(async () => {
      // Done wrong: the value changed to 81 since its step; the run completes with no adults and 10 rejected.
      await condition_value('81');
      await u.run();
      await u.unmet([true, false, false, false, false]);
      await shot('03-value-81-unmet');
      await condition_value('18');
      await u.run();
    });
    const lines = (file: string) => read('03-filters', file).trim().split('\n').slice(1).map((l) => l.split(',')[0]);
    expect(lines('out/adults.csv')).toEqual(['C01', 'C03', 'C06', 'C07', 'C09', 'C10']);
    expect(lines('out/rejected.csv').sort()).toEqual(['C02', 'C04', 'C05', 'C08']);
    expect(read('03-filters', 'out/adults.csv')).toContain('C01,Anna Rossi,34,IT,120,146.4');
    await shot('03-counted');

    await u.at(6, 7, 'When a row must stop the flow');
    const null_behavior = async (choice: string) => {
      await u.open('Filter');
      await u.choose('Null behavior', choice);
      await u.done();
    };
    await u.meet(async () => {
      await u.drag('Log', 'Customers', { rightOf: 'Error Handler' });
      await u.connect('Error Handler', 'error_out', 'Log');
      // Done wrong: Run before Null behavior is changed; the run completes.
      await u.run();
      await u.unmet([false, true, true, false, false]);
      await null_behavior('Error on null');
      await u.run('failed');
    });
    expect(await u.log_text()).toContain("condition 'adults': Field 'age' is null");
    expect(await u.log_text()).toContain('[Log]');
    await shot('03-null-error');

    await u.at(7, 7, 'Three places for what is not good');
    await u.meet(async () => {
      // Done wrong: Include in evaluation chosen; the run completes as before, but not the way the text says.
      await null_behavior('Include in evaluation');
      await u.run();
      await u.unmet([false, true, true, true, false]);
      await null_behavior('Exclude (→ reject)');
      await u.run();
      await u.save();
    });
    await u.finished();
  }, GUIDE_TIME);

  it('4 Calculated fields — KXEL expressions and project functions', async () => {
    const u = user;
    /** The Functions dialog: its editor's text replaced by `lines`, then Save. */
    const functions = async (lines: string[], mark: string) => {
      await u.toolbar('Functions').click();
      const dialog = page.getByTestId('functions-dialog');
      await dialog.locator('.monaco-editor .view-lines').click();
      await page.keyboard.press('Control+A');
      await page.keyboard.press('Backspace');
      for (const [i, line] of lines.entries()) {
        if (i > 0) {
          await page.keyboard.press('Escape');
          await page.keyboard.press('End');
          await page.keyboard.press('Enter');
        }
        await page.keyboard.type(line);
      }
      await page.keyboard.press('Escape');
      await expect.poll(() => dialog.getByTestId('functions-examples').innerText()).toContain(mark);
      await dialog.getByRole('button', { name: 'Save', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
    };
    await u.start('kxel');
    await u.at(1, 7, 'The project');
    await u.read_on();

    await u.at(2, 7, 'A total');
    await u.meet(async () => {
      await u.open('Calculate');
      await u.tab('Mapping');
      await u.transform_field('total', 'round(qty * unit_price, 2)');
      await u.done();
    });

    await u.at(3, 7, 'A condition');
    await u.meet(async () => {
      await u.open('Calculate');
      await u.tab('Mapping');
      await u.transform_field('size', 'iif(qty >= 10, "large", "small")');
      await u.done();
    });

    await u.at(4, 7, 'A date');
    await u.meet(async () => {
      await u.open('Calculate');
      await u.tab('Mapping');
      await u.transform_field('order_day', 'date_format(order_date, "dd/MM/yyyy")');
      await u.done();
    });

    await u.at(5, 7, 'Your own function');
    await u.meet(async () => {
      await functions(['function gross(x) { return x * 1.22 }', 'example gross(100) == 122'], '✓ gross(100) == 122');
      await u.open('Calculate');
      await u.tab('Mapping');
      await u.transform_field('gross_total', 'gross(qty * unit_price)');
      await u.done();
    });

    await u.at(6, 7, 'Run it');
    const orders_out = async (path: string) => {
      await u.open('Orders out');
      await u.field('File path').fill(path);
      await u.done();
    };
    await u.meet(async () => {
      // Done wrong: Orders out's path changed; the run writes its 8 rows elsewhere.
      await orders_out('out/orders.csv');
      await u.run();
      await u.unmet([true, true, false, false]);
      await orders_out('out/orders_calculated.csv');
      await u.run();
    });
    const out = read('04-kxel', 'out/orders_calculated.csv').trim().split('\n');
    expect(out[0]).toBe('order_id,customer,order_date,qty,unit_price,country,total,size,order_day,gross_total');
    expect(out[1]).toBe('1,Acme Tools,2026-02-01,3,19.90,IT,59.70,small,01/02/2026,72.8340');
    expect(out[2]).toMatch(/^2,Blue Fern,2026-02-03,12,4.50,FR,54.00?,large,03\/02\/2026,/);

    await u.at(7, 7, 'When an example fails');
    await u.meet(async () => {
      await functions(['function gross(x) { return x * 1.22 }', 'example gross(100) == 100'], '✗ gross(100) == 100');
      await u.run_refused('User function examples that are not true — fix them before running');
      // Saved while the example fails, the step stays open.
      await u.save();
      await expect.poll(u.met).toEqual([true, false, true]);
      expect(await u.next().isDisabled()).toBe(true);
      await functions(['function gross(x) { return x * 1.22 }', 'example gross(100) == 122'], '✓ gross(100) == 122');
      await u.save();
    });
    await u.finished();
  }, GUIDE_TIME);

  it('5 Two sources, one row — joining data', async () => {
    const u = user;
    await u.start('join');
    await u.at(1, 7, 'The project');
    await u.read_on();

    await u.at(2, 7, 'Add a Join and connect it');
    await u.meet(async () => {
      await u.drag('Join', 'Orders', { rightOf: 'Orders' });
      await u.connect('Orders', 'output', 'Join', 'input_left');
      await u.connect('Customers', 'output', 'Join', 'input_right');
    });

    await u.at(3, 7, 'Say how the rows match');
    await u.meet(async () => {
      await u.open('Join');
      await u.tab('Configuration');
      await u.choose('Left field', 'customer');
      await u.choose('Right field', 'code');
      await u.done();
    });

    await u.at(4, 7, 'Matched and unmatched');
    await u.meet(async () => {
      await u.connect('Join', 'output', 'Orders with customer');
      await u.connect('Join', 'reject', 'Unknown customer');
    });

    await u.at(5, 7, 'Run it');
    const join_type = async (choice: string) => {
      await u.open('Join');
      await u.card_choice(choice);
      await u.done();
    };
    await u.meet(async () => {
      // Done wrong: LEFT chosen ahead of its step; every order goes to output, none to Unknown customer.
      await join_type('LEFT');
      await u.run();
      await u.unmet([true, true, false, false]);
      await join_type('INNER');
      await u.run();
    });
    const ids = (file: string) => read('05-join', file).trim().split('\n').slice(1).map((l) => l.split(',')[0]);
    expect(ids('out/orders_with_customer.csv')).toEqual(['1001', '1002', '1004', '1005', '1006']);
    expect(read('05-join', 'out/orders_with_customer.csv')).toContain('1001,C001,250,C001,Acme Tools,Turin,wholesale');
    expect(ids('out/unknown_customer.csv')).toEqual(['1003']);
    await shot('05-joined');

    await u.at(6, 7, 'Keep every order: LEFT');
    await u.meet(async () => {
      // Done wrong: RIGHT instead; the customers without an order come in, order 1003 goes.
      await join_type('RIGHT');
      await u.run();
      await u.unmet([false, true, false]);
      await join_type('LEFT');
      await u.run();
    });
    expect(ids('out/orders_with_customer.csv')).toEqual(['1001', '1002', '1003', '1004', '1005', '1006']);

    await u.at(7, 7, 'Join or TMap?');
    await u.meet(() => u.save());
    await u.finished();
  }, GUIDE_TIME);

  it('6 BI — from sales to a KPI report', async () => {
    const u = user;
    /** The File Output behind the Pivot: the first of the two of that name. */
    const pivot_output = () => page.locator('.react-flow__node').filter({ has: page.locator('.card__name[title="File Output"]') }).first();
    /** The report's File Output (the last dropped) with its format and the report's path. */
    const report_format = async (format: string) => {
      await u.open('File Output');
      await u.choose('File format', format);
      await u.field('File path').fill('out/kpi_report.html');
      await u.done();
    };
    const group_by = async (field: string) => {
      await u.open('Aggregate');
      await u.section('Group by (GROUP BY)').locator('input').first().fill(field);
      await u.done();
    };
    const report_output = async (format: string) => {
      await u.open('Report Generator');
      await u.card_choice(format.toUpperCase());
      await u.done();
    };
    await u.start('kpi-report');
    await u.at(1, 7, 'The project');
    await u.read_on();

    await u.at(2, 7, 'Totals by region: Aggregate');
    await u.meet(async () => {
      await u.drag('Aggregate', 'Sales', { rightOf: 'Prepare' });
      // A new Aggregate comes filled in: the step waits for what the user changes.
      expect(await u.met()).toContain(false);
      await u.connect('Prepare', 'output', 'Aggregate');
      await u.open('Aggregate');
      const second = u.win().getByTestId('agg-row-1');
      await u.choose('Field to apply to', 'revenue', second);
      await u.field('Alias output', second).fill('revenue');
      await u.button('+ Add function').click();
      const third = u.win().getByTestId('agg-row-2');
      await u.choose('Function', 'AVG', third);
      await u.choose('Field to apply to', 'revenue', third);
      await expect.poll(() => u.win().getByTestId('agg-schema').locator('tbody tr td:first-child').allInnerTexts()).toEqual(['region', 'count_all', 'revenue', 'avg_revenue']);
      await u.done();
    });

    await u.at(3, 7, 'The KPI table');
    await u.meet(async () => {
      await u.connect('Aggregate', 'output', 'KPI by region');
      // Done wrong: the Aggregate grouped by category since its step; the run writes a row per category.
      await group_by('category');
      await u.run();
      await u.unmet([true, true, false, false]);
      await group_by('region');
      await u.run();
    });
    const kpi = read('06-kpi-report', 'out/kpi_by_region.csv').trim().split('\n');
    expect(kpi[0]).toBe('region,count_all,revenue,avg_revenue');
    expect(kpi.slice(1).map((l) => l.split(',').slice(0, 3).join(',')).sort()).toEqual(['East,7,658.00', 'North,8,635.00', 'South,8,570.00', 'West,7,315.00']);

    await u.at(4, 7, 'Months in columns: Pivot');
    await u.meet(async () => {
      await u.drag('Pivot / Unpivot', 'Sales', { below: 'Aggregate' });
      await u.connect('Prepare', 'output', 'Pivot / Unpivot');
      await u.open('Pivot / Unpivot');
      await u.section('Fields').locator('.kp-chip').filter({ hasText: /^region$/ }).click();
      await u.choose('Pivot field', 'month');
      await u.choose('Value field', 'revenue');
      for (const month of ['2026-10', '2026-11', '2026-12']) {
        await u.button('+ Add pivot value').click();
        await u.fields('Value in pivot field').last().fill(month);
      }
      await u.done();
      await u.file_output('Sales', { rightOf: 'Pivot / Unpivot' }, 'Pivot / Unpivot', 'output', 'out/revenue_by_month.csv');
    });

    await u.at(5, 7, 'A report with a chart');
    await u.meet(async () => {
      await u.drag('Report Generator', 'Sales', { below: 'Pivot / Unpivot' });
      await u.connect('Aggregate', 'output', 'Report Generator');
      await u.open('Report Generator');
      await u.card_choice('▦ Bar Chart');
      await u.choose('X-axis / category field', 'region');
      await u.choose('Value field (Y-axis)', 'revenue');
      await u.done();
      await u.drag('File Output', 'Sales', { rightOf: 'Report Generator' });
      await u.connect('Report Generator', 'output', 'File Output');
      // Done wrong: HTML chosen on the other File Output, the Pivot's.
      await pivot_output().locator('.card__name').dblclick();
      await u.win().waitFor();
      await u.choose('File format', 'HTML');
      await u.done();
      await u.unmet([true, true, true, true, true, false, false]);
      await shot('06-html-on-the-pivot-output-unmet');
      await pivot_output().locator('.card__name').dblclick();
      await u.win().waitFor();
      await u.choose('File format', 'CSV');
      await u.card_choice('⊞ Flow rows');
      await u.done();
      await report_format('HTML');
    });

    await u.at(6, 7, 'Run and look');
    await u.meet(async () => {
      // Done wrong: the Report Generator's own output format changed to Excel; what reaches the file is no HTML page.
      await report_output('excel');
      await u.run();
      await u.unmet([true, false, false, true, true]);
      await report_output('html');
      await u.run();
    });
    const html = read('06-kpi-report', 'out/kpi_report.html');
    expect(html).toContain('<svg');
    for (const region of ['North', 'South', 'East', 'West']) expect(html).toContain(region);
    const pivot = read('06-kpi-report', 'out/revenue_by_month.csv').trim().split('\n');
    expect(pivot[0]).toBe('region,2026-10,2026-11,2026-12');
    expect(pivot.slice(1).sort()[1]).toMatch(/^North,80(\.00)?,232(\.00)?,323(\.00)?$/);
    await shot('06-report');

    await u.at(7, 7, 'Where to go from here');
    await u.meet(() => u.save());
    await u.finished();
  }, GUIDE_TIME);

  it('7 BI — a small star schema', async () => {
    const u = user;
    const right_field = async (name: string) => {
      await u.open('Join');
      await u.choose('Right field', name);
      await u.done();
    };
    await u.start('star-schema');
    await u.at(1, 7, 'The project');
    await u.read_on();

    await u.at(2, 7, 'Surrogate keys: a counter');
    await u.meet(async () => {
      await page.getByTestId('lane-Warehouse').locator('.react-flow__pane').click({ position: { x: 6, y: 6 } });
      const side = page.getByTestId('side-panel');
      await side.getByRole('button', { name: 'Lane', exact: true }).click();
      await u.button('Add variable', side).click();
      const variable = side.locator('.var-card').last();
      await variable.getByPlaceholder('name').fill('category_key');
      await variable.locator('select').first().selectOption('counter');
    });

    await u.at(3, 7, 'The category dimension');
    await u.meet(async () => {
      await u.drag('Aggregate', 'Warehouse', { below: 'Distinct regions' });
      await u.connect('Sales for dimensions', 'output', 'Aggregate');
      await u.open('Aggregate');
      await u.section('Group by (GROUP BY)').locator('input').first().fill('category');
      await u.win().getByTestId('agg-row-1').getByRole('button', { name: '✕' }).click();
      await u.done();
      await u.drag('Transform fields', 'Warehouse', { rightOf: 'Aggregate' });
      await u.connect('Aggregate', 'output', 'Transform fields');
      await u.open('Transform fields');
      await u.tab('Mapping');
      await u.transform_field('category_key', 'next("category_key")');
      await u.done();
      await u.connect('Transform fields', 'output', 'dim_category');
    });

    await u.at(4, 7, 'The facts get their keys');
    await u.meet(async () => {
      await u.drag('Join', 'Warehouse', { rightOf: 'Region key' });
      await u.connect('Region key', 'output', 'Join', 'input_left');
      await u.connect('Transform fields', 'output', 'Join', 'input_right');
      await u.open('Join');
      await u.choose('Left field', 'category');
      // Done wrong: the Right field left on another key.
      await u.choose('Right field', 'category_key');
      await u.done();
      await u.unmet([true, true, true, false, false]);
      await right_field('category');
      await u.connect('Join', 'output', 'Fact');
    });

    await u.at(5, 7, 'Load the warehouse');
    await u.meet(async () => {
      // Done wrong: the new Join's Right field changed since its step; the run completes with no fact.
      await right_field('category_key');
      await u.run();
      await u.unmet([true, true, true, false]);
      await right_field('category');
      await u.run();
    });
    const sql = (q: string) => execFileSync('sqlite3', [join(folder('07-star-schema'), 'warehouse.sqlite'), q], { encoding: 'utf8' }).trim();
    expect([sql('SELECT count(*) FROM dim_region'), sql('SELECT count(*) FROM dim_category'), sql('SELECT count(*) FROM fact_sales')]).toEqual(['4', '3', '30']);
    expect(sql('SELECT count(*) FROM fact_sales WHERE region_key IS NULL OR category_key IS NULL')).toBe('0');
    await shot('07-loaded');

    await u.at(6, 7, 'Ask the warehouse');
    const [query] = step_blocks(guide_markdown('07-star-schema'), 'Ask the warehouse');
    const answer = sql(query).split('\n');
    expect(answer).toHaveLength(12);
    expect(answer[0]).toBe('East|books|108');
    await u.read_on();

    await u.at(7, 7, 'Where to go from here');
    await u.meet(() => u.save());
    await u.finished();
  }, GUIDE_TIME);

  it('8 Environments, profiles and secrets', async () => {
    const u = user;
    const envs = page.getByTestId('environments-dialog');
    const shared = async (name: string, value: string) => {
      await u.button('+ variable', envs).click();
      const row = envs.getByTestId('shared-new_var');
      await row.getByPlaceholder('default value').fill(value);
      await row.getByPlaceholder('name').fill(name);
    };
    const close = async () => {
      await envs.getByTitle('Close').click();
      await envs.waitFor({ state: 'detached' });
    };
    const outputs = (dir: string) => read('08-environments', `${dir}/big_orders.csv`).trim().split('\n').slice(1).map((l) => l.split(',')[0]);
    await u.start('environments');
    await u.at(1, 6, 'The project');
    await u.read_on();

    await u.at(2, 6, 'Shared variables');
    await u.meet(async () => {
      await u.toolbar('Environments').click();
      await shared('THRESHOLD', '100');
      await shared('OUT_DIR', 'out/dev');
      await close();
      await u.open('Big orders');
      await u.condition_code(0, 'amount > to_int(var("THRESHOLD"))');
      await u.done();
      await u.open('Big orders file');
      await u.field('File path').fill('${OUT_DIR}/big_orders.csv');
      await u.done();
    });

    await u.at(3, 6, 'Run with the defaults');
    const threshold_default = async (value: string) => {
      await u.toolbar('Environments').click();
      await envs.getByTestId('shared-THRESHOLD').getByPlaceholder('default value').fill(value);
      await close();
    };
    await u.meet(async () => {
      // Done wrong: the default typed as 1000; the run keeps two orders only.
      await threshold_default('1000');
      await u.run();
      await u.unmet([true, false]);
      await threshold_default('100');
      await u.run();
    });
    expect(outputs('out/dev')).toEqual(['1001', '1002', '1004', '1005']);

    await u.at(4, 6, 'A profile for production');
    await u.meet(async () => {
      await u.toolbar('Environments').click();
      await u.button('+ new', envs).click();
      await page.getByTestId('page-text-input').fill('prod');
      await page.getByTestId('page-text').getByRole('button', { name: 'Add' }).click();
      const value = (name: string) => envs.locator('table.grid tr').filter({ has: page.locator('td', { hasText: exact_text(name) }) }).locator('input');
      await value('THRESHOLD').fill('500');
      await value('OUT_DIR').fill('out/prod');
      await close();
      // Done wrong: Run before prod is the active profile; the defaults apply.
      await u.run();
      await u.unmet([false, true, true, true, false]);
      await u.toolbar('Environments').click();
      await envs.getByTestId('active-profile').selectOption('prod');
      await close();
      await u.run();
    });
    expect(outputs('out/prod')).toEqual(['1002', '1004', '1005']);

    await u.at(5, 6, 'A password that never enters the file');
    await u.meet(async () => {
      await u.toolbar('Environments').click();
      await u.button('+ secret', envs).click();
      await envs.getByTestId('shared-NEW_SECRET').getByPlaceholder('name').fill('REPORTING_DB_PASSWORD');
      const secret = envs.getByTestId('secret-REPORTING_DB_PASSWORD');
      await secret.getByPlaceholder('new value…').fill('Reporting2026!');
      await u.button('Save', secret).click();
      await secret.getByText('✓ present').waitFor();
      await close();
      await page.locator('.chip', { hasText: 'Reporting DB' }).click();
      await u.field('Password', page.getByTestId('side-panel')).fill('${REPORTING_DB_PASSWORD}');
    });

    await u.at(6, 6, 'Where to go from here');
    await u.meet(async () => {
      await u.save();
      await expect.poll(() => read('08-environments', 'environments.kvplan')).toContain('REPORTING_DB_PASSWORD');
      // The start version the save kept still holds the password: the step stays open.
      expect(read('08-environments', 'environments.kvplan')).toContain('Reporting2026!');
      await expect.poll(u.met).toEqual([true, false]);
      expect(await u.next().isDisabled()).toBe(true);
      await u.toolbar('History').click();
      const history = page.getByTestId('history-dialog');
      await expect.poll(() => history.getByTestId('history-row').count()).toBe(1);
      await history.getByTestId('history-row').getByTitle('Delete this version').click();
      await expect.poll(() => history.getByTestId('history-row').count()).toBe(0);
      await history.getByTitle('Close').click();
    });
    expect(read('08-environments', 'environments.kvplan')).not.toContain('Reporting2026!');
    await u.finished();
  }, GUIDE_TIME);

  it('9 Two lanes and a bridge', async () => {
    const u = user;
    await u.start('lanes-bridge');
    await u.at(1, 7, 'The project');
    await u.read_on();

    await u.at(2, 7, 'A second lane');
    expect(await page.getByTestId('pool-counts').innerText()).toBe('1 lane · 0 shared variables');
    await u.meet(() => u.toolbar('Lane').click());
    await page.getByTestId('lane-Lane 2').waitFor();
    expect(await page.getByTestId('pool-counts').innerText()).toBe('2 lanes · 0 shared variables');
    // A new lane holds its Error Handler.
    await expect.poll(() => page.getByTestId('lane-Lane 2').locator('.lane__counters').innerText()).toBe('1 node · 0 resources · 200px');

    await u.at(3, 7, 'Bridge Out: the sending half');
    await u.meet(async () => {
      await u.drag('Bridge Out', 'Intake', { rightOf: 'Clean' });
      await u.connect('Clean', 'output', 'Bridge Out');
      await u.open('Bridge Out');
      await u.field('Channel name').fill('orders');
      await u.done();
    });

    await u.at(4, 7, 'Bridge In: the receiving half');
    await u.meet(async () => {
      await u.drag('Bridge In', 'Lane 2', { x: 80, y: 60 });
      await expect.poll(() => u.log_text()).toContain('Added Bridge In — linked to the only free bridge of the pool');
      await u.open('Bridge In');
      expect(await u.field('Channel name').inputValue()).toBe('orders');
      await u.card_choice('⬛ All at once');
      await u.done();
    });

    await u.at(5, 7, 'The report');
    await u.meet(async () => {
      await u.drag('Aggregate', 'Lane 2', { rightOf: 'Bridge In' });
      await u.connect('Bridge In', 'output', 'Aggregate');
      await u.open('Aggregate');
      await u.section('Group by (GROUP BY)').locator('input').first().fill('customer');
      await u.done();
      await u.file_output('Lane 2', { rightOf: 'Aggregate' }, 'Aggregate', 'output', 'out/orders_by_customer.csv');
    });

    await u.at(6, 7, 'Run both lanes');
    const group_by = async (field: string) => {
      await u.open('Aggregate');
      await u.section('Group by (GROUP BY)').locator('input').first().fill(field);
      await u.done();
    };
    await u.meet(async () => {
      // Done wrong: the Aggregate grouped by order instead; one row per order.
      await group_by('order_id');
      await u.run();
      await u.unmet([true, false, false]);
      await group_by('customer');
      await u.run();
    });
    const report = read('09-lanes-bridge', 'out/orders_by_customer.csv').trim().split('\n');
    expect(report[0]).toBe('customer,count_all,sum_amount');
    expect(report.slice(1).sort()).toEqual(['C001,3,375', 'C002,2,4300', 'C003,2,735', 'C004,1,310']);
    await shot('09-two-lanes');

    await u.at(7, 7, 'Where to go from here');
    await u.meet(() => u.save());
    await u.finished();
  }, GUIDE_TIME);

  it('10 From the studio to a server — artifact and runner', async () => {
    const u = user;
    const text = guide_markdown('10-artifact-runner');
    const here = folder('10-artifact-runner');
    await u.start('artifact-runner');
    await u.at(1, 8, 'The project');
    const active_profile = async (name: string) => {
      await u.toolbar('Environments').click();
      const envs = page.getByTestId('environments-dialog');
      await envs.getByTestId('active-profile').selectOption(name);
      await envs.getByTitle('Close').click();
    };
    await u.meet(async () => {
      // Done wrong: the prod profile made active first; the file lands in out/prod.
      await active_profile('prod');
      await u.run();
      await u.unmet([true, false]);
      await active_profile('');
      await u.run();
    });
    expect(read('10-artifact-runner', 'out/dev/big_orders.csv')).toBe('order_id,customer,amount\n1001,C001,250\n1002,C002,1200\n1004,C003,640\n1005,C005,3100\n');

    await u.at(2, 8, 'Your signing key');
    await u.toolbar('Signing').click();
    const signing = page.getByTestId('signing-dialog');
    await signing.getByPlaceholder('passphrase').fill('correct horse battery');
    await u.button('Generate from system', signing).click();
    await signing.getByText('unlocked (this session)').waitFor();
    await signing.getByTitle('Close').click();
    await u.read_on();

    await u.at(3, 8, 'Decide what operations may change');
    await u.meet(async () => {
      await u.toolbar('Environments').click();
      const envs = page.getByTestId('environments-dialog');
      await u.button('❄', envs.getByTestId('shared-THRESHOLD')).click();
      await u.button('⚙', envs.getByTestId('shared-THRESHOLD')).waitFor();
      await envs.getByTitle('Close').click();
    });

    await u.at(4, 8, 'Compile for production');
    let entry = '';
    await u.meet(async () => {
      // Done wrong: compiled with no profile frozen.
      await compile('Ann Operator', '', '');
      await u.button('Generate →', compile_dialog()).click();
      await u.unmet([false, false, true]);
      entry = await compile('', '');
      const paths = compile_dialog().locator('section').filter({ has: page.locator('h3', { hasText: /^Relative paths/ }) });
      expect(await paths.innerText()).toMatch(/data\/orders\.csv — Orders[\s\S]*out\/prod\/big_orders\.csv — Big orders file/);
      await paths.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(SHOTS, 'compile-relative-paths.png') });
      await u.button('Generate →', compile_dialog()).click();
    });
    expect(JSON.parse(entry)).toMatchObject({ owner: 'Ann Operator', status: 'active' });
    expect(await u.log_text()).toContain('Artifact generated: order-export.kvart (profile: prod, linux)');

    await u.at(5, 8, 'Trust your key on the server');
    writeFileSync(join(server.jobs, 'entry.json'), entry);
    const trust = server.shell(only(step_blocks(text, 'Trust your key on the server', 'sh')));
    expect(trust.status, trust.err).toBe(0);
    expect(trust.out).toContain('  owner:               Ann Operator\n');
    await u.read_on();

    await u.at(6, 8, 'Run the artifact');
    server.deliver(here);
    const first = server.shell(only(step_blocks(text, 'Run the artifact', 'sh')));
    expect(first.status, first.err).toBe(0);
    expect(first.out).toContain('"RunCompleted"');
    const exported = join(server.jobs, 'orders', 'out', 'prod', 'big_orders.csv');
    expect(readFileSync(exported, 'utf8')).toBe('order_id,customer,amount\n1002,C002,1200\n1004,C003,640\n1005,C005,3100\n');
    expect(existsSync(join(server.jobs, 'out'))).toBe(false);
    await u.read_on();

    await u.at(7, 8, 'Change the threshold without recompiling');
    const changed = server.shell(only(step_blocks(text, 'Change the threshold without recompiling', 'sh')));
    expect(changed.status, changed.err).toBe(0);
    expect(changed.err).toContain('configuration OK: prod-values.json (1 values from the file)');
    expect(readFileSync(exported, 'utf8')).toBe('order_id,customer,amount\n1002,C002,1200\n1005,C005,3100\n');
    await u.read_on();

    await u.at(8, 8, 'Where to go from here');
    await u.meet(() => u.save());
    await u.finished();
  }, GUIDE_TIME);

  it('the README\'s runner commands run as written against guide 10\'s server', () => {
    const readme = readFileSync(resolve('..', 'README.md'), 'utf8');
    const section = readme.split(/^## /m).find((s) => s.startsWith('Running an artifact on a server'))!;
    const commands = [...section.matchAll(/^ {4}(kestrel-runner .*|echo .*)$/gm)].map((m) => m[1]);
    expect(commands.length).toBeGreaterThanOrEqual(5);
    for (const command of commands) {
      const r = server.shell(command);
      expect(r.status, `${command}\n${r.err}`).toBe(0);
    }
  });

  it('11 A flow that never stops — service mode', async () => {
    const u = user;
    const here = folder('11-service-mode');
    const orders = () => read('11-service-mode', 'out/processed.csv').trim().split('\n');
    await u.start('service-mode');
    await u.at(1, 6, 'The project');
    await u.read_on();

    await u.at(2, 6, 'First as a batch');
    await u.meet(async () => {
      // Done wrong: Run before the files are copied; the inbox holds none.
      await u.run();
      await u.unmet([true, false]);
      for (const day of ['monday', 'tuesday']) copyFileSync(join(here, 'samples', `orders_${day}.csv`), join(here, 'inbox', `orders_${day}.csv`));
      await u.run();
    });
    expect(orders()[0]).toBe('order_id,customer,amount');
    expect(orders().slice(1).map((l) => l.split(',')[0])).toEqual(['1001', '1002', '1003', '1004', '1005', '1006']);

    await u.at(3, 6, 'Then as a listener');
    await u.meet(async () => {
      await u.open('New files');
      await u.card_choice('👁 Watch');
      await u.choose('Listening', 'Continuous (per session)');
      await u.choose('Events', 'New files only');
      await u.done();
    });

    await u.at(4, 6, 'Drop files while it runs');
    await u.meet(async () => {
      // A file copied before Run is no new file: it starts no session, and its orders are not appended.
      copyFileSync(join(here, 'samples', 'orders_tuesday.csv'), join(here, 'inbox', 'orders_early.csv'));
      await u.toolbar('Run').click();
      await page.locator('[data-guide="monitor"]').click();
      await expect.poll(() => page.getByTestId('run-state').innerText()).toContain('running');
      // The watcher's card turns to running once it listens.
      await expect.poll(() => u.card('New files').locator('.card__dot').getAttribute('data-status')).toBe('running');
      copyFileSync(join(here, 'samples', 'orders_monday.csv'), join(here, 'inbox', 'orders_wednesday.csv'));
    });
    await expect.poll(() => orders().length).toBe(10);
    await shot('11-session');

    await u.at(5, 6, 'Stop it cleanly');
    await u.meet(async () => {
      await u.toolbar('Stop').click();
      await expect.poll(() => page.getByTestId('run-state').innerText(), { timeout: 30_000 }).toContain('idle');
    });
    expect(orders().slice(1).map((l) => l.split(',')[0])).toEqual(['1001', '1002', '1003', '1004', '1005', '1006', '1001', '1002', '1003']);
    await page.getByTestId('monitor-dock-close').click();

    await u.at(6, 6, 'As a service on a server');
    await u.meet(() => u.save());
    await u.finished();
  }, GUIDE_TIME);

  it('12 Watch your runs — the central monitor', async () => {
    const u = user;
    const text = guide_markdown('12-monitor');
    const port = unused_port();
    const with_port = (block: string) => block.replaceAll('8765', String(port));
    await u.start('monitor');
    await u.at(1, 7, 'The project');
    await u.read_on();

    await u.at(2, 7, 'Start the monitor');
    writeFileSync(join(server.jobs, 'monitor.py'), only(step_blocks(text, 'Start the monitor', 'python')));
    let received = '';
    monitor = start_group('bash', ['-c', with_port(only(step_blocks(text, 'Start the monitor', 'sh')))], { cwd: server.jobs, stdio: ['ignore', 'pipe', 'pipe'] });
    monitor.stdout!.on('data', (d: Buffer) => (received += d.toString()));
    await expect.poll(() => new Promise<boolean>((done) => {
      const socket = createConnection({ host: '127.0.0.1', port }, () => { socket.end(); done(true); });
      socket.on('error', () => done(false));
    })).toBe(true);
    await u.read_on();

    await u.at(3, 7, 'Compile with a monitor');
    await u.meet(async () => {
      // Done wrong: the monitor left out.
      await compile('', '');
      await u.button('Generate →', compile_dialog()).click();
      await u.unmet([true, false]);
      await compile('', '${MONITOR_URL}');
      await u.button('Generate →', compile_dialog()).click();
    });
    expect(await u.log_text()).toContain('Artifact generated: order-export.kvart (profile: prod, linux)');
    server.deliver(folder('12-monitor'));

    await u.at(4, 7, 'A run, seen from the monitor');
    const seen = server.shell(with_port(only(step_blocks(text, 'A run, seen from the monitor', 'sh'))));
    expect(seen.status, seen.err).toBe(0);
    expect(seen.out).toContain('"RunCompleted"');
    await expect.poll(() => received).toBe(seen.out);
    await u.read_on();

    await u.at(5, 7, 'A run that fails');
    const refused = server.shell(with_port(only(step_blocks(text, 'A run that fails', 'sh'))));
    expect(refused.status).toBe(3);
    expect(refused.err).toContain('REFUSED: variable THRESHOLD: 200000 outside the allowed range [0, 100000]\n');
    expect(received).toBe(seen.out);
    await u.read_on();

    await u.at(6, 7, 'When the monitor is down');
    await end_child_group(monitor);
    monitor = undefined;
    const down = server.shell(with_port(only(step_blocks(text, 'When the monitor is down', 'sh'))));
    expect(down.status, down.err).toBe(0);
    expect(readFileSync(join(server.jobs, 'kestrel-monitor-fallback.ndjson'), 'utf8')).toBe(down.out);
    await u.read_on();

    await u.at(7, 7, 'Where to go from here');
    await u.meet(() => u.save());
    await u.finished();
  }, GUIDE_TIME);

  it('Validation and Run refuse guide 12\'s configurable value outside its constraints with Compile\'s text', async () => {
    const message = 'configurable variables: variable THRESHOLD: 200000 outside the allowed range [0, 100000] (default value)';
    const envs = page.getByTestId('environments-dialog');
    const threshold = () => envs.locator('table.grid tr', { has: page.locator('td', { hasText: /^THRESHOLD$/ }) }).locator('input').first();
    /** THRESHOLD's value set in the Environments dialog; the value it held. */
    const set_threshold = async (value: string) => {
      await user.toolbar('Environments').click();
      const held = await threshold().inputValue();
      await threshold().fill(value);
      await envs.getByTitle('Close').click();
      return held;
    };
    const saved = await set_threshold('200000');
    await page.getByRole('button', { name: /^Validation/ }).click();
    await expect.poll(() => page.locator('.problem-list').innerText()).toContain(message);
    await page.screenshot({ path: join(SHOTS, 'validation-configurable-value.png') });

    await page.getByRole('button', { name: /^Log/ }).click();
    const runs = async () => (await user.log_text()).split('Run started').length;
    const before = await runs();
    await user.toolbar('Run').click();
    await expect.poll(() => user.log_text()).toContain(message);
    expect(await runs()).toBe(before);
    // The project as guide 12 saved it, so that the next guide starts without a question.
    await set_threshold(saved);
  });

  it('13 When a row needs a program — the Script node', async () => {
    const u = user;
    const text = guide_markdown('13-script');
    const [code] = step_blocks(text, 'One row in, many rows out');
    const [rule] = step_blocks(text, 'Rules for the data');
    const editor = () => u.win().locator('.monaco-editor').first();
    const editor_text = async () => (await editor().locator('.view-lines').innerText()).replaceAll('\u00a0', ' ');
    await u.start('script');
    await u.at(1, 6, 'The project');
    await u.read_on();

    await u.at(2, 6, 'One row in, many rows out');
    await u.meet(async () => {
      await u.drag('Script', 'Orders', { rightOf: 'Orders' });
      await u.connect('Orders', 'output', 'Script');
      await u.connect('Script', 'output', 'Lines');
      await u.open('Script');
      await u.tab('Configuration');
      await editor().locator('.view-lines').click();
      await page.keyboard.press('Control+A');
      await u.paste(code);
      await expect.poll(editor_text).toContain('emit');
      await u.done();
    });

    await u.at(3, 6, 'Run it');
    /** The Script's code replaced by `text`, pasted. */
    const script_code = async (text: string) => {
      await u.open('Script');
      await u.tab('Configuration');
      await editor().locator('.view-lines').click();
      await page.keyboard.press('Control+A');
      await u.paste(text);
      await expect.poll(editor_text).toContain('emit');
      await u.done();
    };
    await u.meet(async () => {
      // Done wrong: the skip lost from the code; each order goes on beside its lines.
      await script_code(code.replace('skip\n', ''));
      await u.run();
      await u.unmet([true, false, true, false]);
      await script_code(code);
      await u.run();
    });
    const lines = read('13-script', 'out/lines.csv').trim().split('\n');
    expect(lines[0]).toBe('order_id,customer,email,items,product,qty,unit_price');
    expect(lines.slice(1).map((l) => l.split(',').slice(-3).join(','))).toEqual([
      'P01,2,9.9', 'P07,1,45', 'P03,5,2.5', 'P01,1,9.9', 'P02,3,12', 'P09,2,7.25', 'P05,0,3']);

    await u.at(4, 6, 'Rules for the data');
    await u.meet(async () => {
      await u.open('Script');
      await editor().locator('.view-lines').click();
      await page.keyboard.press('Control+Home');
      await u.paste(rule);
      await expect.poll(editor_text).toContain('expect email');
      await u.tab('Mapping');
      await u.section('Reject flow — reject').locator('input[type="checkbox"]').check();
      await u.done();
      await u.file_output('Orders', { below: 'Lines' }, 'Script', 'reject', 'out/rejected_orders.csv');
    });

    await u.at(5, 6, 'Run with the rules');
    await u.meet(async () => {
      // Done wrong: the reject exit's connection deleted; the order without an email is dropped, and the log says so.
      await u.delete_edge('Script', 'File Output');
      await u.run('failed');
      await u.unmet([false, true, false, false]);
      expect(await u.log_text()).toContain('row dropped: no email (the reject flow is off or its exit is not connected)');
      await u.connect('Script', 'reject', 'File Output');
      await u.run();
    });
    expect(read('13-script', 'out/lines.csv').trim().split('\n').slice(1).map((l) => l.split(',')[0])).toEqual(['1', '1', '2', '4']);
    const rejected = read('13-script', 'out/rejected_orders.csv').trim().split('\n');
    expect(rejected).toHaveLength(2);
    expect(rejected[0]).toContain('_reject_reason');
    expect(rejected[1]).toMatch(/^3,Cedar Works,.*no email/);
    await shot('13-rules');

    await u.at(6, 6, 'Where to go from here');
    await u.meet(() => u.save());
    await u.finished();
  }, GUIDE_TIME);

  it('14 Enrich and route in one place — the TMap', async () => {
    const u = user;
    const ed = page.getByTestId('tmap-editor');
    const open_tmap = async () => {
      await u.card('Enrich orders').locator('.card__name').dblclick();
      await ed.waitFor();
    };
    const close_tmap = async () => {
      await u.button('Done', ed).click();
      await ed.waitFor({ state: 'detached' });
    };
    const input = (label: string) => ed.locator('[data-testid^="tmap-input-"]').filter({ has: page.locator(`input[aria-label="Input label"][value="${label}"]`) });
    // An output's card: dropped on its head, a field is added to it (dropped on a field, it replaces that field's expression).
    const output = (label: string) => ed.locator('[data-testid^="tmap-output-"]').filter({ has: page.locator(`input[aria-label="Output label"][value="${label}"]`) }).locator('.tm-card__head small');
    const field_dot = (from: string, name: string) => input(from).locator(`[data-testid$="-${name}"] [title="Drag onto an output or a transform"]`);
    const gross_dot = () => ed.locator('.tm-transform').filter({ has: page.locator('input[aria-label="Output name"][value="gross"]') }).locator('[title="Drag onto an output field"]');
    await u.start('tmap');
    await u.at(1, 7, 'The project');
    await u.read_on();

    await u.at(2, 7, 'Join the lookup');
    await u.meet(async () => {
      await u.connect('Customers', 'output', 'Enrich orders', 'input_new');
      await open_tmap();
      await input('main').locator('[data-testid$="-customer_code"] [title="Drag to join"]').dragTo(input('Customers').locator('[data-testid$="-code"] [title="Drag to join"]'));
      await u.button('inner', input('Customers')).click();
      await shot('14-joined');
      await close_tmap();
    });

    await u.at(3, 7, 'A variable');
    await u.meet(async () => {
      await open_tmap();
      await u.button('+ field', ed.getByTestId('tmap-transforms')).click();
      const t = ed.locator('.tm-transform').last();
      await t.getByLabel('Output name').fill('gross');
      await t.getByLabel('Output type').selectOption('decimal');
      await t.getByLabel('Expression').fill('round(main.amount * 1.22, 2)');
      await close_tmap();
    });

    await u.at(4, 7, 'Three outputs');
    await u.meet(async () => {
      await open_tmap();
      for (const [from, name] of [['main', 'order_id'], ['main', 'amount'], ['Customers', 'name']]) await field_dot(from, name).dragTo(output('main_out'));
      await gross_dot().dragTo(output('main_out'));
      await u.button('+ flow', ed).click();
      const big = ed.locator('[data-testid^="tmap-output-"]').last();
      await big.getByLabel('Output label').fill('big');
      await big.getByPlaceholder(/^empty = all rows/).fill('gross > 1000');
      await field_dot('main', 'order_id').dragTo(output('big'));
      await gross_dot().dragTo(output('big'));
      for (const name of ['order_id', 'amount']) await field_dot('main', name).dragTo(output('rejected'));
      await shot('14-outputs');
      await close_tmap();
    });

    await u.at(5, 7, 'Connect the outputs');
    await u.meet(async () => {
      for (const [exit, path] of [['main_out', 'out/enriched.csv'], ['big', 'out/big_orders.csv'], ['rejected', 'out/unknown_customer.csv']]) {
        await u.file_output('Orders', { rightOf: 'Enrich orders' }, 'Enrich orders', await u.handle('Enrich orders', exit), path);
      }
    });

    await u.at(6, 7, 'Run it');
    const join_type = async (type: string) => {
      await open_tmap();
      await u.button(type, input('Customers')).click();
      await close_tmap();
    };
    await u.meet(async () => {
      // Done wrong: Customers joined left since its step; the order of C009 goes to main_out, none to rejected.
      await join_type('left');
      await u.run();
      await u.unmet([true, true, false, true, false]);
      await join_type('inner');
      await u.run();
    });
    const rows = (file: string) => read('14-tmap', file).trim().split('\n');
    expect(rows('out/enriched.csv')).toEqual(['order_id,amount,name,gross', '1001,250,Acme Tools,305', '1002,1200,Blue Fern,1464',
      '1004,640,Cedar Works,780.8', '1005,3100,Echo Farms,3782', '1006,45,Delta Print,54.9']);
    expect(rows('out/big_orders.csv')).toEqual(['order_id,gross', '1002,1464', '1005,3782']);
    expect(rows('out/unknown_customer.csv')).toEqual(['order_id,amount', '1003,80']);
    await shot('14-run');

    await u.at(7, 7, 'Where to go from here');
    await u.meet(() => u.save());
    await u.finished();
  }, GUIDE_TIME);

  it('15 A small REST service — Webhook Receiver and Responder', async () => {
    const u = user;
    const text = guide_markdown('15-rest-service');
    // The guide's ports, unless another program holds them: the text says to choose others then.
    const [orders_port, status_port] = [unused_port(), unused_port()];
    const shell = (block: string) => {
      const r = spawnSync('bash', ['-c', block.replaceAll('9110', String(orders_port)).replaceAll('9111', String(status_port))], { encoding: 'utf8', timeout: 20_000 });
      expect(r.status, r.stderr).toBe(0);
      return r.stdout;
    };
    /** Run, until the receiver listens. */
    const run_service = async () => {
      await u.clear_log();
      await u.toolbar('Run').click();
      await expect.poll(() => u.log_text()).toContain(`listening on http://0.0.0.0:${orders_port}/orders`);
    };
    /** Stop ends the service; the orders it answered are written and the run completes. */
    const stop_service = async () => {
      await u.toolbar('Stop').click();
      await expect.poll(() => u.log_text(), { timeout: 120_000 }).toContain('Run completed');
      await expect.poll(() => page.getByTestId('run-state').innerText()).toContain('idle');
    };
    /** The Filter just dropped gets the condition "good": amount > 0, as KXEL code. */
    const good_orders_condition = async () => {
      await u.open('Filter');
      await u.button('+ Condition').click();
      await u.win().getByPlaceholder('output name').fill('good');
      await u.win().getByTestId('condition-0').getByTitle('KXEL expression').click();
      await u.condition_code(0, 'amount > 0');
      await u.done();
    };
    await u.start('rest-service');
    await u.at(1, 6, 'The project');
    await u.open('POST /orders');
    await u.field('Port').fill(String(orders_port));
    await u.done();
    await u.read_on();

    await u.at(2, 6, 'Send it a first order');
    await u.meet(async () => {
      // Done wrong: Stop before the order is sent; the run completes, with no order.
      await run_service();
      await stop_service();
      await u.unmet([false, true, false]);
      await run_service();
      expect(shell(only(step_blocks(text, 'Send it a first order', 'sh')))).toBe('{"status":"received"}');
      await expect.poll(() => u.log_text()).toContain('Webhook Receiver [/orders]: event');
      // Behind the receiver and a Transform, Orders adds as the service runs: the order is there before Stop.
      await expect.poll(() => existsSync(join(folder('15-rest-service'), 'out/orders.csv')) && read('15-rest-service', 'out/orders.csv'), { timeout: 20_000 }).toBe('order_id,amount\n1,10\n');
      await expect.poll(validation_items).toEqual([
        'Read order Transform "Read order": field "order_id": field "order_id" is not among the fields known so far: they arrive only at run time, and a missing field reads null',
        'Read order Transform "Read order": field "amount": field "amount" is not among the fields known so far: they arrive only at run time, and a missing field reads null',
      ]);
      await stop_service();
    });
    expect(read('15-rest-service', 'out/orders.csv')).toBe('order_id,amount\n1,10\n');

    await u.at(3, 6, 'Keep the bad calls apart');
    await u.meet(async () => {
      await u.delete_edge('Read order', 'Orders');
      await u.drag('Filter', 'Orders API', { rightOf: 'Read order' });
      await u.connect('Read order', 'output', 'Filter');
      await good_orders_condition();
      await u.connect('Filter', await u.handle('Filter', '#1 good'), 'Orders');
      await u.file_output('Orders API', { below: 'Orders' }, 'Filter', 'reject', 'out/bad_orders.csv');
    });

    await u.at(4, 6, 'A status endpoint');
    await u.meet(async () => {
      await u.drag('Filter', 'Orders API', { below: 'Filter' });
      await u.connect('Read order', 'output', 'Filter');
      await good_orders_condition();
      await u.drag('Webhook Responder', 'Orders API', { rightOf: 'Filter' });
      await u.connect('Filter', await u.handle('Filter', '#1 good'), 'Webhook Responder');
      await u.open('Webhook Responder');
      await u.field('Path').fill('/orders/last');
      await u.field('Port').fill(String(status_port));
      // Done wrong: the value written, the header's name left as it was.
      await u.win().getByPlaceholder('$fieldName or fixed value').first().fill('$order_id');
      await u.done();
      await u.unmet([true, true, true, true, false]);
      await u.open('Webhook Responder');
      await u.win().getByPlaceholder('X-Header-Name').first().fill('X-Last-Order');
      await u.done();
    });

    await u.at(5, 6, 'Run the service');
    const [post_good, post_bad, status] = only(step_blocks(text, 'Run the service', 'sh')).trim().split('\n');
    await u.meet(async () => {
      // Done wrong: only the bad order sent before Stop; no good order to report, none appended.
      // It carries a delivery id of its own: the receiver keeps the ids it took across runs,
      // and the text's own call, keyed by its body, must be new to the right run below.
      await run_service();
      expect(shell(post_bad.replace('curl ', "curl -H 'X-Webhook-Delivery: done-wrong' "))).toBe('{"status":"received"}');
      await expect.poll(() => u.log_text()).toContain('Webhook Receiver [/orders]: event');
      await stop_service();
      await u.unmet([false, true, false, true]);
      await run_service();
      expect(shell(post_good)).toBe('{"status":"received"}');
      expect(shell(post_bad)).toBe('{"status":"received"}');
      await expect.poll(() => shell(status)).toMatch(/^X-Last-Order: 2\r?$/im);
      // The checklist reads the endpoint while the service runs: its line is met before Stop.
      await expect.poll(async () => (await u.met())[0]).toBe(true);
      await shot('15-service');
      await expect.poll(async () => (await u.log_text()).split('Webhook Receiver [/orders]: event').length).toBe(3);
      await stop_service();
    });
    await shot('15-stopped');
    // Behind the Filters both File Outputs write at the end, and Validation says so for each.
    await expect.poll(async () => (await validation_items()).filter((t) => !t.startsWith('Read order'))).toEqual([
      'File Output "File Output" puts its file in place once, when the run ends: behind "POST /orders", which listens, the target shows its rows only after Stop',
      'Orders "Orders" adds its rows to the file once, when the run ends: behind "POST /orders", which listens, the target shows them only after Stop',
    ]);
    expect(read('15-rest-service', 'out/orders.csv')).toBe('order_id,amount\n1,10\n2,25\n');
    expect(read('15-rest-service', 'out/bad_orders.csv')).toBe('order_id,amount\n3,-5\n');
    // After the run a late order is refused, not acknowledged and lost: the server has closed.
    expect(spawnSync('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', '-X', 'POST', `localhost:${orders_port}/orders`, '-d', '{"order_id":4,"amount":1}'], { encoding: 'utf8' }).stdout).toBe('000');

    await u.at(6, 6, 'Before it faces the world');
    await u.meet(() => u.save());
    await u.finished();
  }, GUIDE_TIME);

  it('16 Wait for the green light — the Watchdog', async () => {
    const u = user;
    await u.start('watchdog');
    await u.at(1, 5, 'The project');
    await u.read_on();

    await u.at(2, 5, 'Configure the Watchdog');
    await u.meet(async () => {
      await u.open('Upstream ready?');
      await u.tab('Configuration');
      await u.field('URL').fill('http://127.0.0.1:9112/status');
      expect(await u.field('Header name to check').inputValue()).toBe('X-Data-Ready');
      expect(await u.field('Expected value').inputValue()).toBe('true');
      await u.field('Interval (sec)').fill('2');
      await u.field('Max attempts').fill('3');
      expect(await u.field('If timeout expired').innerText()).toBe('Error — stops the pipeline');
      await u.done();
    });

    await u.at(3, 5, 'When the upstream is not ready');
    await u.meet(() => u.run('failed'));
    expect(existsSync(join(folder('16-watchdog'), 'out', 'loaded_sales.csv'))).toBe(false);
    // The upstream still answered "false" at the third check, and the Watchdog gave up before the
    // upstream's lane ended: the upstream listens well beyond the Watchdog's checks.
    const not_ready = (await u.full_log()).split('\n');
    const line = (pattern: RegExp) => not_ready.findIndex((l) => pattern.test(l));
    expect(line(/Watchdog \[gate\]: attempt 3 — HTTP \d+ \| X-Data-Ready: false/), not_ready.join('\n')).toBeGreaterThan(-1);
    expect(line(/Watchdog \[gate\]: attempt limit \(3\)/)).toBeGreaterThan(-1);
    expect(line(/Watchdog \[gate\]: attempt limit \(3\)/)).toBeLessThan(line(/Webhook Responder \[monitor\]: finished/));
    await shot('16-not-ready');

    await u.at(4, 5, 'When it is');
    await u.meet(async () => {
      await page.getByTestId('lane-Upstream (simulated)').locator('.react-flow__pane').click({ position: { x: 6, y: 6 } });
      const side = page.getByTestId('side-panel');
      await side.getByRole('button', { name: 'Lane', exact: true }).click();
      const ready = side.locator('.var-card').filter({ has: page.locator('input[value="READY"]') }).getByPlaceholder('value');
      // Done wrong: True with a capital, which the Watchdog's expected value true is not.
      await ready.fill('True');
      await u.unmet([false, false, false]);
      await ready.fill('true');
      await u.run();
    });
    expect(await u.full_log()).toMatch(/Watchdog \[gate\]: condition met after \d attempt\(s\)/);
    const loaded = read('16-watchdog', 'out/loaded_sales.csv').trim().split('\n');
    expect(loaded[0]).toMatch(/^sale_id,store,amount/);
    expect(loaded.slice(1).map((l) => l.split(',')[0])).toEqual(['1', '2', '3', '4', '5', '6', '7', '8']);

    await u.at(5, 5, 'Watching a service over time');
    await u.meet(() => u.save());
    await u.finished();
  }, GUIDE_TIME);
});
