import type { Pool } from '../project/model';

/** An empty pool for building graph fragments that do not look at the pool. */
export const pool_placeholder: Pool = { id: '', label: '', variables: [], userFunctions: [], lanes: [] };
