// The marker of fields only a run knows: shown where a panel lists the fields of a flow that the
// designer cannot derive before the run (its list stays empty rather than guessing).
export function RuntimeFieldsNote({ children }: { children: string }) {
  return <p className="kp-note kp-note--warn" data-testid="runtime-fields">⏱ Fields known at run time: {children}</p>;
}
