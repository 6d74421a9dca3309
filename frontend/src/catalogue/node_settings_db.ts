// Settings of the database node kinds: DB source and DB sink. Their connection is the lane
// resource the node chooses (config.resourceId), not a setting here.
import { choice, needs, needs_field, shown_only, text, unless, when, BOOL, type KindRules, type SettingDecl } from './node_settings_types';

/** The start refusal of a DB node without its resource (config.resourceId), in the engine's words. */
export const DB_NO_RESOURCE = 'no DB resource connected (select a connection in the node panel)';

// The start of either refuses a node without a DB resource of its lane.
const DB_RESOURCE: KindRules = { resource: { message: DB_NO_RESOURCE, kind: 'db', code: 'DB_NO_RESOURCE' } };
export const DB_RULES: Record<string, KindRules> = { source_db: DB_RESOURCE, sink_db: DB_RESOURCE };

const DIALECT = shown_only("the chosen resource's dialect, copied for the panels; the run takes the resource's");
const NO_QUERY = when('query', ['', 'SELECT * FROM ', 'SELECT * FROM'], '');

export const DB_SETTINGS: Record<string, SettingDecl[]> = {
  source_db: [
    text('dialect', 'postgresql', DIALECT),
    text('query', '', { sample: 'SELECT id FROM orders' }),
    // Empty: the resource's Schema, else the database's default (the compiler writes the one that runs).
    text('querySchema', ''),
    text('table', '', needs('specify a table or an SQL query', NO_QUERY)),
    text('orderBy', ''),
    text('limit', '0'),
    text('offset', '0'),
    text('queryTimeout', '0'),
    choice('pushdown', 'auto', ['auto', 'off']),
    text('outputFields', '', shown_only('the declared output fields the panel edits; it derives outputSchema from them')),
  ],
  sink_db: [
    text('dialect', 'postgresql', DIALECT),
    // Empty: the resource's Schema, else the database's default (the compiler writes the one that runs).
    text('querySchema', ''),
    text('table', '', needs_field('table', unless('customQueryMode', ['custom_sql', 'stored_proc'], 'none'))),
    choice('mode', 'insert', ['insert', 'upsert', 'update', 'delete', 'truncate_insert', 'merge']),
    text('keyFields', ''),
    text('mergeCondition', ''),
    text('sinkColumns', '[]'),
    text('sinkColumnsSnapshot', '', shown_only("the table's columns when the mapping was made, to show what changed since")),
    text('generatedKeyConfig', '{}'),
    choice('passthroughMasterDetail', 'false', BOOL),
    choice('customQueryMode', 'none', ['none', 'custom_sql', 'stored_proc']),
    text('customSql', '', { ...needs('custom SQL is empty: write the statement in the Query tab', when('customQueryMode', ['custom_sql', 'stored_proc'], 'none')), sample: 'INSERT INTO t (a) VALUES ({id})' }),
    choice('storedProcMode', 'per_row', ['per_row', 'per_batch']),
    text('preSql', ''),
    text('postSql', ''),
    text('batchSize', '1000'),
    text('flushIntervalMs', '1000'),
    choice('onConstraintError', 'stop', ['stop', 'skip']),
    choice('createIfNotExists', 'false', BOOL),
    choice('dropAndCreate', 'false', BOOL),
    text('transactionId', ''),
  ],
};
