// The text a failed command rejects with (the back end's string), or that of any other error.
export const error_text = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
