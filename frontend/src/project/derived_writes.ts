// Writes that follow from what the project already holds rather than from a user's edit: a schema
// a panel computes from a node's settings and inputs, the defaults a panel stores when it opens,
// fields pushed on to the nodes downstream. Dirty tracking and undo fold such a write into the
// state before it: it marks nothing modified and makes no undo step of its own; it reaches the
// file with the next save, and the undo step of a user's change settling at the same time.
// Every other write counts as the user's.
let depth = 0;

/** Runs `write` with its store changes marked as derived. */
export function derived<T>(write: () => T): T {
  depth += 1;
  try {
    return write();
  } finally {
    depth -= 1;
  }
}

/** True while a derived write runs (read by the store's listeners as it changes). */
export function writing_derived(): boolean {
  return depth > 0;
}

/** `write` marked as derived when `was` is: for the follow-ups a write schedules for later. */
export function derived_if<T>(was: boolean, write: () => T): T {
  return was ? derived(write) : write();
}
