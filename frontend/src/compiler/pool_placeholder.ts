import type { Pool } from '../model/model';

/** An empty pool for building graph fragments that do not look at the pool. */
export const pool_placeholder: Pool = { id: '', label: '', variables: [], userFunctions: [], lanes: [] };
