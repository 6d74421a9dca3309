// Public API of the KXEL compiler: trees, catalogue, JSON writer. No UI imports.
export * from './tree';
export * from './catalogue';
export * from './tree_json';
