// Failures of the KXEL compiler, as values. Expression errors carry the UTF-16 index of the
// fault in the source; script errors carry the 1-based line of the statement.

export type Result<T, E> = { ok: true; value: T } | { ok: false; error: E };

export interface ExprParseError {
  message: string;
  pos: number;
  source: string;
}

export interface ScriptParseError {
  message: string;
  line: number;
}

// The message, the source and a caret under the fault, each on its own line.
export function pretty_expr_error(e: ExprParseError): string {
  return `${e.message}\n  ${e.source}\n  ${' '.repeat(Math.max(0, e.pos))}^`;
}

export function pretty_script_error(e: ScriptParseError): string {
  return `line ${e.line}: ${e.message}`;
}

// Raised inside the compiler and turned into a Result at the public entry points.
export class KxelFault {
  constructor(
    readonly message: string,
    readonly pos: number,
  ) {}
}

export function fail_at(message: string, pos: number): never {
  throw new KxelFault(message, pos);
}

// Runs a compiler step, turning a raised fault into an ExprParseError over source.
export function catch_fault<T>(source: string, step: () => T): Result<T, ExprParseError> {
  try {
    return { ok: true, value: step() };
  } catch (e) {
    if (e instanceof KxelFault) return { ok: false, error: { message: e.message, pos: e.pos, source } };
    throw e;
  }
}
