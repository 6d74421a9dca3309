// Public API of the KXEL compiler: trees, catalogue, lexer, parser, JSON writer. No UI imports.
export * from './tree';
export * from './errors';
export * from './catalogue';
export * from './tree_json';
export { tokenize_expression, type Token, type TokenKind } from './lexer';
export { parse_expression, kxel_quote_name, is_keyword, type ParseOptions } from './parser';
