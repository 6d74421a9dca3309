// Dialogs where the shell has none (kestrel-studio --no-window): the open, save, choose-folder and
// yes/no dialogs are asked in the page, start in the project's folder and check the choice; with
// native dialogs the shell is asked as before.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ask_choice, ask_text, confirm, open_file_dialog, save_file_dialog, set_dialog_folder, PROJECT_FILTER } from '../bridge';
import { dialog_start, matches_filters, reset_native_dialogs, resolve_path } from '../bridge/page_dialogs';
import { PageDialogHost } from './PageDialog';

// A small file tree the stubbed list_directory answers from.
const TREE: Record<string, [string, boolean][]> = {
  '/home/ada': [['projects', true], ['.cache', true], ['notes.txt', false]],
  '/home/ada/projects': [['old', true], ['orders.kvplan', false], ['orders.csv', false]],
  '/home/ada/projects/old': [],
};
let native = false;
const shellCalls: string[] = [];

async function answer(url: string, body: string): Promise<unknown> {
  const args = JSON.parse(body) as Record<string, unknown>;
  if (url.startsWith('/__kx/shell/')) {
    const service = url.slice('/__kx/shell/'.length);
    shellCalls.push(service);
    if (service === 'native_dialogs') return native;
    if (service === 'save_dialog' || service === 'open_dialog') return '/native/choice.kvplan';
    return null;
  }
  if (url === '/__kx/invoke/list_directory') {
    const folder = String(args.path);
    const list = TREE[folder];
    if (!list) throw `Directory read error ${folder}: No such file or directory`;
    return list.map(([name, is_dir]) => ({ name, path: `${folder}/${name}`, is_dir, size: 0 }));
  }
  throw `unexpected call ${url}`;
}

beforeEach(() => {
  window.history.replaceState(null, '', '/#kx=test-token');
  native = false;
  shellCalls.length = 0;
  reset_native_dialogs();
  set_dialog_folder('/home/ada/projects');
  vi.stubGlobal('fetch', async (url: string, init: { body: string }) => {
    try {
      return new Response(JSON.stringify({ ok: true, value: await answer(url, init.body) }));
    } catch (e) {
      return new Response(JSON.stringify({ ok: false, error: String(e) }));
    }
  });
  render(<PageDialogHost />);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  window.history.replaceState(null, '', '/');
});

const pathInput = () => screen.getByTestId('page-dialog-path') as HTMLInputElement;
const listed = () => screen.getByTestId('page-dialog-list').textContent;
const press = async (name: string) => { await act(async () => { fireEvent.click(screen.getByRole('button', { name })); }); };
const settle = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });
async function typePath(text: string) {
  await act(async () => { fireEvent.change(pathInput(), { target: { value: text } }); });
}

describe('without native dialogs', () => {
  it('Save as starts in the project folder with the default name and answers the typed path', async () => {
    const chosen = save_file_dialog({ title: 'Save Kestrel pipeline', filters: [PROJECT_FILTER], defaultPath: 'pipeline.kvplan' });
    await settle();
    expect(screen.getByTestId('page-dialog-folder').textContent).toBe('/home/ada/projects');
    expect(pathInput().value).toBe('/home/ada/projects/pipeline.kvplan');
    // Folders and the files the filter admits; the CSV is not offered.
    expect(listed()).toContain('old/');
    expect(listed()).toContain('orders.kvplan');
    expect(listed()).not.toContain('orders.csv');
    await typePath('q3/first.kvplan');
    await press('Save');
    expect(await chosen).toBe('/home/ada/projects/q3/first.kvplan');
    expect(screen.queryByTestId('page-file-dialog')).toBeNull();
  });

  it('saving over an existing file asks first: Cancel goes back to the path, Replace answers it', async () => {
    const chosen = save_file_dialog({ title: 'Save Kestrel pipeline', filters: [PROJECT_FILTER], defaultPath: 'pipeline.kvplan' });
    await settle();
    await typePath('orders.kvplan');
    await press('Save');
    expect(screen.getByTestId('page-question').textContent)
      .toContain('A file named “orders.kvplan” already exists in “/home/ada/projects”. Replace it?');
    await press('Cancel');
    expect(pathInput().value).toBe('orders.kvplan');
    await press('Save');
    await press('Replace');
    expect(await chosen).toBe('/home/ada/projects/orders.kvplan');
  });

  it('Open needs an existing file: a missing one is named in place, a listed one is chosen by a click', async () => {
    const chosen = open_file_dialog({ title: 'Open Kestrel pipeline', filters: [PROJECT_FILTER] });
    await settle();
    await typePath('missing.kvplan');
    await press('Open');
    expect(screen.getByRole('alert').textContent).toBe('There is no file “/home/ada/projects/missing.kvplan”.');
    await act(async () => { fireEvent.click(screen.getByText(/^old\/$/, { exact: false })); });
    await settle();
    expect(screen.getByTestId('page-dialog-folder').textContent).toBe('/home/ada/projects/old');
    await press('Up one folder');
    await settle();
    await act(async () => { fireEvent.click(screen.getByTitle('/home/ada/projects/orders.kvplan')); });
    await press('Open');
    expect(await chosen).toBe('/home/ada/projects/orders.kvplan');
  });

  it('a choose-folder dialog answers a folder, a multiple open answers a list, Cancel answers null', async () => {
    const folder = open_file_dialog({ title: 'Choose', directory: true, defaultPath: '/home/ada' });
    await settle();
    expect(listed()).not.toContain('notes.txt');
    expect(listed()).not.toContain('.cache');
    await typePath('projects');
    await press('Choose');
    expect(await folder).toBe('/home/ada/projects');
    const many = open_file_dialog({ title: 'Import', multiple: true });
    await settle();
    await typePath('orders.csv');
    await press('Open');
    expect(await many).toEqual(['/home/ada/projects/orders.csv']);
    const cancelled = save_file_dialog({ title: 'Export' });
    await settle();
    await press('Cancel');
    expect(await cancelled).toBeNull();
  });

  it('a yes/no question is asked in the page', async () => {
    const yes = confirm('The project has unsaved changes. Discard them?', 'Unsaved changes', 'Discard changes');
    await settle();
    await press('Discard changes');
    expect(await yes).toBe(true);
    const no = confirm('Delete "Lane B"?', 'Delete lane', 'Delete');
    await settle();
    await press('Cancel');
    expect(await no).toBe(false);
    expect(shellCalls).not.toContain('message_dialog');
  });
});

describe('with native dialogs', () => {
  it('the shell answers and nothing is shown in the page', async () => {
    native = true;
    expect(await save_file_dialog({ title: 'Save Kestrel pipeline' })).toBe('/native/choice.kvplan');
    expect(shellCalls).toEqual(['native_dialogs', 'save_dialog']);
    expect(screen.queryByTestId('page-file-dialog')).toBeNull();
  });
});

describe('texts and choices', () => {
  it('are asked in the page even with native dialogs: the typed text, the chosen answer, null when closed', async () => {
    native = true;
    const name = ask_text('Name of the new profile (e.g. prod):', 'New profile', '', 'Add');
    await settle();
    await act(async () => { fireEvent.change(screen.getByTestId('page-text-input'), { target: { value: 'prod' } }); });
    await press('Add');
    expect(await name).toBe('prod');
    const renamed = ask_text('New profile name:', 'Rename profile', 'dev', 'Rename');
    await settle();
    expect((screen.getByTestId('page-text-input') as HTMLInputElement).value).toBe('dev');
    await act(async () => { fireEvent.keyDown(screen.getByTestId('page-text-input'), { key: 'Enter' }); });
    expect(await renamed).toBe('dev');
    const options = [{ label: 'Overwrite', value: 'overwrite' }, { label: 'Reload from disk', value: 'reload' }];
    const chosen = ask_choice('The file changed on disk since you opened it.', 'Save', options);
    await settle();
    await press('Reload from disk');
    expect(await chosen).toBe('reload');
    const closed = ask_choice('The file changed on disk since you opened it.', 'Save', options);
    await settle();
    await press('Cancel');
    expect(await closed).toBeNull();
    expect(shellCalls).toEqual([]);
  });
});

describe('paths of the page dialogs', () => {
  it.each([
    ['/home/ada', 'a.kvplan', '/home/ada/a.kvplan'],
    ['/home/ada', '../bob/./b.kvplan', '/home/bob/b.kvplan'],
    ['/home/ada', '  /tmp//x.kvplan ', '/tmp/x.kvplan'],
    ['', 'x', '/x'],
  ])('in %s, %j is %s', (folder, typed, expected) => {
    expect(resolve_path(folder, typed)).toBe(expected);
  });

  it.each([
    ['pipeline.kvplan', '/home/ada', { folder: '/home/ada', name: 'pipeline.kvplan' }],
    ['/srv/out/a.kvart', '/home/ada', { folder: '/srv/out', name: 'a.kvart' }],
    [undefined, '', { folder: '/', name: '' }],
  ])('a dialog with default path %j in %j starts at %j', (defaultPath, folder, expected) => {
    expect(dialog_start(defaultPath, folder)).toEqual(expected);
  });

  it.each([
    ['Orders.KVPLAN', [PROJECT_FILTER], true],
    ['orders.csv', [PROJECT_FILTER], false],
    ['orders.csv', [PROJECT_FILTER, { name: 'All', extensions: ['*'] }], true],
    ['anything', [], true],
  ])('%s through %j: %s', (name, filters, expected) => {
    expect(matches_filters(name, filters)).toBe(expected);
  });
});
