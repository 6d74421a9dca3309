// Keeps only the answer of the latest request: an answer that arrives after a newer request was
// made, or after cancel(), is dropped.
export interface LatestOnly {
  run<T>(work: Promise<T>, apply: (value: T) => void): void;
  cancel(): void;
}

export function latest_only(): LatestOnly {
  let turn = 0;
  return {
    run(work, apply) {
      const mine = ++turn;
      void work.then((v) => { if (turn === mine) apply(v); }, () => undefined);
    },
    cancel() { turn++; },
  };
}
