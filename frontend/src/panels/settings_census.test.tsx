// The settings census: every node kind's node window tabs, full-window editor, side panel and
// card, explored mode by mode, read and write only declared settings, show the declared default
// while a key is absent, and offer only declared options. Known faults are listed apart (each
// named); the census fails on a new one and on a listed one that no longer holds.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup } from '@testing-library/react';
import { NODE_KINDS } from '../catalogue/palette';
import { declared_kinds, node_settings, setting_decl } from '../catalogue/node_settings';
import { known_faults } from '../../tests/support/node_settings_known';
import { CENSUS_KINDS, census_of, offered_faults, shown_faults, undeclared } from '../../tests/support/settings_census';

const sorted = (keys: Iterable<string>) => [...new Set(keys)].sort();

// The code editor loads Monaco lazily; the census never types into it.
vi.mock('../editor/code_editor_view', () => ({ default: () => null }));

afterEach(cleanup);

const KINDS = CENSUS_KINDS;
describe('node settings declarations', () => {
  it('declare every kind of the catalogue, and only those', () => {
    expect(sorted(declared_kinds())).toEqual(sorted(KINDS));
  });

  it('declare every quick field of the catalogue', () => {
    const missing = Object.values(NODE_KINDS).flatMap((k) => k.fields.filter((f) => setting_decl(k.type, f.key) === undefined).map((f) => `${k.type}.${f.key}`));
    expect(missing).toEqual([]);
  });

  it('give a choice default among its options, and a required setting its cause', () => {
    const bad = KINDS.flatMap((kind) => node_settings(kind).filter((d) =>
      (d.options && d.default !== '' && !d.options.includes(d.default)) || (d.required && !d.required.message.trim()),
    ).map((d) => `${kind}.${d.key}`));
    expect(bad).toEqual([]);
  });
});

describe('settings census', () => {
  it.each(KINDS)('%s: its views use declared settings as declared', async (kind) => {
    const c = await census_of(kind);
    expect({ undeclared: undeclared(c), shown: shown_faults(c), offered: offered_faults(c) }).toEqual({
      undeclared: [], shown: known_faults(kind, 'shown'), offered: known_faults(kind, 'offered'),
    });
  });
});
