// Public API of the KXEL compiler: trees and their JSON, catalogue, lexer, parser, typing,
// compile_expression with user functions and decode tables, and the script parser. No UI imports.
// Failures are values: Result {ok: true, value} | {ok: false, error}.
export * from './tree';
export * from './errors';
export * from './catalogue';
export * from './tree_json';
export * from './typing';
export * from './scope_check';
export { tokenize_expression, type Token, type TokenKind } from './lexer';
export { parse_expression, kxel_quote_name, is_keyword, type ParseOptions } from './parser';
export {
  compile_expression, arithmetic_type_error, parse_user_functions, inline_user_functions, inline_decode_tables, check_decode_tables,
  parse_decode_table_text, format_decode_table_text, set_project_user_functions, set_project_decode_tables,
  current_user_functions, current_decode_tables,
  type CompileOptions, type DecodeTable, type UserFunction, type UserFunctionsParse,
} from './compile';
export {
  parse_script, split_script_lines, compile_script_expression, script_statement_kinds, script_variable_use,
  script_output_fields, script_problems, type ScriptLine,
} from './script';
