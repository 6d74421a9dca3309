// A user following a guide in the page: the palette items, cards, node window tabs, fields and
// buttons found by the names the guide's text gives them, and the guide panel's step, checklist and
// Next. `meet` holds a step to its checks: not met before the user's action, met after it.
import { expect } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { command_answered, next_frame, standing_still } from './page_state';
import { drag_between } from './plan_builders';

export const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const exact = (text: string) => new RegExp(`^\\s*${escape(text)}\\s*$`);
/** An option as a list shows it: the text itself, or a field's name with its type ("code (string)"). */
/** Where a palette item is dropped: a point of the lane, or beside or below a card. */
type DropPlace = { x: number; y: number } | { rightOf: string } | { below: string };
const option = (text: string) => new RegExp(`^\\s*${escape(text)}(\\s+\\([a-z]+\\)|\\s+—\\s.*)?\\s*$`);

export function guide_user(page: Page) {
  const panel = () => page.getByTestId('guide-panel');
  const checks = () => panel().getByTestId('guide-checks').locator('li').evaluateAll((els) => els.map((e) => e.getAttribute('data-met')));
  const next = () => panel().getByRole('button', { name: /^(Next|Finish)$/ });
  const win = () => page.getByTestId('node-window');
  const log = () => page.getByTestId('log-list');
  // Of the cards of one name (two File Outputs dropped from the palette), the last one dropped.
  const card = (name: string) => page.locator('.react-flow__node').filter({ has: page.locator(`.card__name[title="${name}"]`) }).last();

  const user = {
    page, panel, next, win, card,
    async start(id: string) {
      await page.getByRole('button', { name: 'Help', exact: true }).click();
      await page.getByTestId(`guide-${id}`).getByRole('button', { name: /^Start( over)?$/ }).click();
      // After a guide left unfinished its project has unsaved changes: they are discarded; a guide
      // started before starts over in a folder emptied first.
      const discard = page.getByRole('button', { name: 'Discard changes' });
      const start_over = page.getByRole('button', { name: 'Remove and start over' });
      const entry = page.getByTestId(`guide-${id}`);
      for (const question of [discard, start_over]) {
        await expect.poll(async () => (await question.isVisible()) || (await start_over.isVisible()) || !(await entry.isVisible())).toBe(true);
        if (await question.isVisible()) await question.click();
      }
      await entry.waitFor({ state: 'detached' });
    },
    async at(n: number, total: number, title: string) {
      await expect.poll(() => panel().getByTestId('guide-step-count').innerText()).toBe(`Step ${n} of ${total}`);
      expect(await panel().getByTestId('guide-step-title').innerText()).toBe(title);
    },
    /** None of the step's checks is met and Next is closed until `act` meets them all; then Next. */
    async meet(act: () => Promise<void>, timeout = 60_000) {
      const at_open = await checks();
      expect(at_open.length).toBeGreaterThan(0);
      expect(at_open).not.toContain('true');
      expect(await next().isDisabled()).toBe(true);
      await act();
      await expect.poll(checks, { timeout }).not.toContain('false');
      await panel().getByText('Done — press Next.').waitFor();
      await next().click();
    },
    /** The checks met so far, as a list of flags. */
    met: async () => (await checks()).map((m) => m === 'true'),
    /** A step done wrong: once the step's files and tables are read after the run, its checklist
     *  reads `flags`, and Next stays closed. */
    async unmet(flags: boolean[]) {
      const list = panel().getByTestId('guide-checks');
      await expect.poll(async () => (await list.getAttribute('data-outcomes')) === 'read' && (await user.met()).join()).toBe(flags.join());
      expect(flags).toContain(false);
      expect(await next().isDisabled()).toBe(true);
    },
    /** A step without checks: Next is open at once. */
    async read_on() {
      expect(await panel().getByTestId('guide-checks').count()).toBe(0);
      await next().click();
    },
    async finished() {
      await expect.poll(() => panel().getByTestId('guide-step-count').innerText()).toBe('Completed');
      await panel().getByRole('button', { name: 'Close' }).click();
      await panel().waitFor({ state: 'detached' });
    },

    /** A toolbar button by its name. */
    toolbar: (name: string) => page.getByTestId('toolbar').getByRole('button', { name, exact: true }),
    /** Project → Save, and the studio has written the project's file. */
    async save() {
      const written = command_answered(page, 'write_file');
      await user.toolbar('Project').click();
      await page.getByRole('menuitem', { name: /^Save/ }).first().click();
      await written;
    },
    /** Run, and wait for the run's end: the log's "Run completed" or "Run failed". The log keeps
     *  its newest 200 lines, and only those in view are in the page: it is cleared first, so that
     *  the end it shows is this run's. */
    async run(outcome: 'completed' | 'failed' = 'completed', timeout = 120_000) {
      await user.clear_log();
      await user.toolbar('Run').click();
      const ended = async () => /Run (completed|failed)/.exec(await log().innerText().catch(() => ''))?.[1] ?? '';
      await expect.poll(ended, { timeout }).not.toBe('');
      expect(await ended(), await log().innerText()).toBe(outcome);
      await expect.poll(() => page.getByTestId('run-state').innerText(), { timeout }).toContain('idle');
    },
    /** Run is refused before any run starts: the log shows `message`, and no run ends. */
    async run_refused(message: string) {
      await user.clear_log();
      await user.toolbar('Run').click();
      await expect.poll(() => log().innerText()).toContain(message);
      expect(await log().innerText()).not.toMatch(/Run (started|completed|failed)/);
    },
    log_text: () => log().innerText(),
    /** The whole log, as its "copy" button copies it (the list holds only the lines near its view). */
    async full_log(): Promise<string> {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await page.evaluate(() => navigator.clipboard.writeText(''));
      await page.getByTestId('log-panel').getByTitle('Copy logs to clipboard').click();
      let text = '';
      await expect.poll(async () => (text = await page.evaluate(() => navigator.clipboard.readText()))).not.toBe('');
      return text;
    },
    /** Clears the log (its "clear" button), so that what it shows next is new. */
    clear_log: () => page.getByTestId('log-panel').getByTitle('Clear the log').click(),

    /** Pastes `text` where the focus is, as a user pastes code the text gives (Ctrl+V: the code
     *  editor then neither indents nor closes brackets on its own). */
    async paste(text: string) {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await page.evaluate((t) => navigator.clipboard.writeText(t), text);
      await page.keyboard.press('Control+V');
    },
    /** Closes the Properties panel, as the first guide tells, so that the lane has its room: a click
     *  on an empty spot of the lane opens it at once unless the lane was selected already (a card's
     *  click opens it only after the double click time, and this click drops that), so it can then
     *  be closed for sure. */
    async room(lane: string) {
      await page.getByTestId(`lane-${lane}`).locator('.react-flow__pane').click({ position: { x: 6, y: 6 } });
      const close = page.getByTitle('Close Properties panel');
      // The click's selection is drawn by the next frame, the panel with it if it opens.
      await next_frame(page);
      if (await close.isVisible()) {
        await close.click();
        await close.waitFor({ state: 'detached' });
      }
      await user.still(lane);
    },
    /** Waits until the lane's view stands still (it pans for 200 ms when its canvas changes width). */
    still: (lane: string) => standing_still(page.getByTestId(`lane-${lane}`).locator('.react-flow__node').first()),
    /** Drags a palette item onto a lane: at (x, y) of its canvas, or beside a card ("to the right of
     *  Prepare", "below the Aggregate"), where the text places it. */
    async drag(item: string, lane: string, where: DropPlace) {
      await user.room(lane);
      const pane = page.getByTestId(`lane-${lane}`).locator('.react-flow__pane');
      const box = (await pane.boundingBox())!;
      let at: { x: number; y: number };
      if ('x' in where) at = where;
      else {
        const c = (await card('rightOf' in where ? where.rightOf : where.below).boundingBox())!;
        // A dropped card's corner lands a little left of and above the pointer: aim half a card clear of the named one.
        at = 'rightOf' in where ? { x: c.x + c.width * 1.5 + 20 - box.x, y: c.y + c.height / 2 - box.y } : { x: c.x + c.width * 0.4 - box.x, y: c.y + c.height * 1.6 + 20 - box.y };
      }
      if (at.x < 10 || at.y < 10 || at.x > box.width - 20 || at.y > box.height - 20) throw new Error(`(${at.x}, ${at.y}) is outside the canvas of ${lane} (${box.width} × ${box.height})`);
      const before = await page.locator('.card__name').count();
      await page.getByTestId('palette').locator('.palette__item').filter({ hasText: exact(item) }).dragTo(pane, { targetPosition: at });
      await expect.poll(() => page.locator('.card__name').count()).toBe(before + 1);
    },
    /** Draws an edge from a card's output handle to another card's input handle. */
    async connect(from: string, fromHandle: string, to: string, toHandle = 'input') {
      await user.room(await card(from).evaluate((e) => e.closest('[data-testid^="lane-"]')?.getAttribute('data-testid')?.slice(5) ?? ''));
      const source = card(from).locator(`.react-flow__handle.source[data-handleid="${fromHandle}"]`);
      const target = card(to).locator(`.react-flow__handle.target[data-handleid="${toHandle}"]`);
      const edges = await page.locator('.react-flow__edge').count();
      await drag_between(page, source, target);
      await expect.poll(() => page.locator('.react-flow__edge').count()).toBe(edges + 1);
    },
    /** Clicks the connection between two cards and presses Delete. */
    async delete_edge(from: string, to: string) {
      // The Properties panel closed, so that no panel covers the connection.
      await user.room(await card(from).evaluate((e) => e.closest('[data-testid^="lane-"]')?.getAttribute('data-testid')?.slice(5) ?? ''));
      const [a, b] = [await card(from).getAttribute('data-id'), await card(to).getAttribute('data-id')];
      const edges = page.locator('.react-flow__edge');
      const before = await edges.count();
      const at = await page.evaluate(([s, t]) => {
        for (const g of document.querySelectorAll<SVGGElement>('.react-flow__edge')) {
          const path = g.querySelector<SVGPathElement>('path.react-flow__edge-path');
          if (!path || g.getAttribute('aria-label') !== `Edge from ${s} to ${t}`) continue;
          const p = path.getPointAtLength(path.getTotalLength() / 2);
          const m = path.getScreenCTM()!;
          return { x: p.x * m.a + p.y * m.c + m.e, y: p.x * m.b + p.y * m.d + m.f };
        }
        return null;
      }, [a, b]);
      if (!at) throw new Error(`no connection from ${from} to ${to}`);
      await page.mouse.click(at.x, at.y);
      await page.keyboard.press('Delete');
      await expect.poll(() => edges.count()).toBe(before - 1);
    },
    /** The id of a card's exit whose tooltip begins with `title` (a Filter's "#1 adults"). */
    async handle(name: string, title: string): Promise<string> {
      const h = card(name).locator('.react-flow__handle.source');
      const all = await h.evaluateAll((els) => els.map((e) => [e.getAttribute('title') ?? '', e.getAttribute('data-handleid') ?? '']));
      const found = all.find(([t]) => t.startsWith(title));
      if (!found) throw new Error(`no exit "${title}" on ${name}: ${all.map(([t]) => t).join(', ')}`);
      return found[1];
    },
    /** Opens a card's node window (a double click on it). */
    async open(name: string) {
      await card(name).locator('.card__name').dblclick();
      await win().waitFor();
    },
    tab: (name: string) => win().getByRole('tab', { name, exact: true }).click(),
    /** Done: the node window closes. */
    async done() {
      await win().getByRole('button', { name: 'Done', exact: true }).click();
      await win().waitFor({ state: 'detached' });
    },
    /** A labelled field's control in the node window (or in `scope`). */
    field(label: string, scope: Locator = win()): Locator {
      return user.fields(label, scope).first();
    },
    /** The controls of every field of that label (the rows of a list). */
    fields(label: string, scope: Locator = win()): Locator {
      return scope.locator('.kp-field, label.field').filter({ has: page.locator('.kp-field__label, .field__label').filter({ hasText: exact(label) }) })
        .locator('input, textarea, select, .kp-select__button, .monaco-editor');
    },
    /** A File Output dropped into `lane`, fed by the exit `exit` of `from`, writing `path`. */
    async file_output(lane: string, where: DropPlace, from: string, exit: string, path: string) {
      await user.drag('File Output', lane, where);
      await user.connect(from, exit, 'File Output');
      await user.open('File Output');
      await user.field('File path').fill(path);
      await user.done();
    },
    /** A new row of the open Transform's Mapping tab: its output and its KXEL expression. */
    async transform_field(output: string, expression: string) {
      await user.button('+ Field').click();
      const row = win().getByTestId('transform-rows').locator('tbody tr').last();
      await row.getByPlaceholder('output').fill(output);
      await row.getByRole('button', { name: 'Write a KXEL expression' }).click();
      await row.locator('input[data-testid^="expression-"]').fill(expression);
    },
    /** Writes a Filter condition's KXEL code in its editor, in place of what it held, and waits
     *  until the editor calls it valid. */
    async condition_code(index: number, code: string) {
      await win().getByTestId(`condition-${index}`).locator('.monaco-editor .view-lines').click();
      await page.keyboard.press('Control+A');
      await page.keyboard.type(code);
      await page.keyboard.press('Escape');
      await win().getByText('Valid KXEL expression').waitFor();
    },
    /** Chooses an option of a field's choice list (a searchable list or a plain select). */
    async choose(label: string, choice: string, scope: Locator = win()) {
      const control = user.field(label, scope);
      const tag = await control.evaluate((e) => e.tagName);
      if (tag === 'SELECT') {
        await control.selectOption({ label: choice });
        return;
      }
      // A field chosen among the incoming ones is a text box while none are known.
      if (tag === 'INPUT') {
        await control.fill(choice);
        return;
      }
      await control.click();
      await scope.locator('.kp-select__list [role=option]').filter({ hasText: option(choice) }).first().dispatchEvent('mousedown');
    },
    /** A section of the node window (or of `scope`) by its title (or how its title begins, where
     *  counts or a state follow it). */
    section: (title: string, scope: Locator = win()) => scope.locator('.kp-section').filter({ has: page.locator('.kp-section__title').filter({ hasText: new RegExp(`^\\s*${escape(title)}`) }) }),
    /** Chooses an option of the choice list of a section that has one list and no field label. */
    async choose_in(title: string, choice: string, scope: Locator = win()) {
      const section = user.section(title, scope);
      await section.locator('.kp-select__button').first().click();
      await section.locator('.kp-select__list [role=option]').filter({ hasText: option(choice) }).first().dispatchEvent('mousedown');
    },
    /** Clicks one of a panel's choice cards by its title (the Join's "LEFT", a template's "▦ Bar Chart"). */
    card_choice: (title: string, scope: Locator = win()) => scope.locator('.kp-card').filter({ has: page.locator('strong').filter({ hasText: exact(title) }) }).click(),
    button: (name: string, scope: Locator = win()) => scope.getByRole('button', { name, exact: true }),
  };
  return user;
}

export type GuideUser = ReturnType<typeof guide_user>;
