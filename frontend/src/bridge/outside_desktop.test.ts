// The bridge as a page opened in a plain browser sees it: no token in the URL, so no command is
// ever sent and every wrapper answers its fixed text or its empty answer.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  choose_project_to_open,
  choose_project_to_save,
  confirm,
  httpTest,
  invoke_command,
  is_desktop,
  manualOpen,
  manualsList,
  open_file_dialog,
  readFile,
  save_file_dialog,
  secretDelete,
  secretHas,
  secretSet,
  studioSetProjectFile,
  writeFile,
} from '.';

const fetchSpy = vi.fn(() => Promise.reject(new TypeError('no request may be sent')));

beforeEach(() => {
  window.history.replaceState(null, '', '/');
  fetchSpy.mockClear();
  vi.stubGlobal('fetch', fetchSpy);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('outside the desktop window', () => {
  it('is not the desktop', () => {
    expect(is_desktop()).toBe(false);
  });

  it.each([
    ['readFile', () => readFile('/tmp/a.kvplan'), 'readFile is available only in the desktop app'],
    ['writeFile', () => writeFile('/tmp/a.kvplan', '{}'), 'writeFile is available only in the desktop app'],
    ['secretSet', () => secretSet('DB_PASS', 'x'), 'secretSet is available only in the desktop app'],
    ['secretDelete', () => secretDelete('DB_PASS'), 'secretDelete is available only in the desktop app'],
    ['manualOpen', () => manualOpen('user-guide'), 'Manuals open only in the desktop app.'],
    [
      'httpTest',
      () => httpTest({ url: 'http://127.0.0.1:1/' }),
      'The HTTP test runs in the desktop app: the backend makes the call and resolves the secrets',
    ],
  ])('%s fails with its fixed text as a plain string', async (_name, call, text) => {
    const failure = await call().then(
      () => 'resolved',
      (e: unknown) => e,
    );
    expect(failure).toBe(text);
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it.each([
    ['secretHas', () => secretHas('DB_PASS'), false],
    ['studioSetProjectFile', () => studioSetProjectFile('/tmp/a.kvplan'), null],
    ['manualsList', () => manualsList(), []],
    ['open_file_dialog', () => open_file_dialog({ title: 'Import', multiple: true }), null],
    ['save_file_dialog', () => save_file_dialog({ title: 'Export' }), null],
    ['choose_project_to_save', () => choose_project_to_save(), null],
    ['choose_project_to_open', () => choose_project_to_open(), null],
  ])('%s answers its empty value without a call', async (_name, call, expected) => {
    await expect(call()).resolves.toEqual(expected);
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('invoke_command rejects with a text and sends nothing', async () => {
    const failure = await invoke_command('engine_ping', { delayMs: 0 }).catch((e: unknown) => e);
    expect(typeof failure).toBe('string');
    expect(failure).toContain('no desktop bridge');
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it.each([true, false])('confirm asks the browser box with the message alone (answer %s)', async (answer) => {
    const box = vi.spyOn(window, 'confirm').mockReturnValue(answer);
    await expect(confirm('Discard the changes?', 'Unsaved project', 'Discard')).resolves.toBe(answer);
    expect(box).toHaveBeenCalledWith('Discard the changes?');
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});

describe('inside the desktop window', () => {
  it('a token in the fragment makes the page the desktop', () => {
    window.history.replaceState(null, '', '/#kx=abc123');
    expect(is_desktop()).toBe(true);
  });

  it('confirm falls back to the browser box when the native dialog fails', async () => {
    window.history.replaceState(null, '', '/#kx=abc123');
    const box = vi.spyOn(window, 'confirm').mockReturnValue(true);
    await expect(confirm('Overwrite?', 'Save', 'Overwrite')).resolves.toBe(true);
    // A shell that cannot say whether it has dialogs is taken to have them: the native one is tried.
    expect(fetchSpy.mock.calls.map((c) => String((c as unknown[])[0]))).toContain('/__kx/shell/message_dialog');
    expect(box).toHaveBeenCalledWith('Overwrite?');
  });
});
