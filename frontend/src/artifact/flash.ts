// The dialogs' short-lived "✓ …" marks and the clipboard copy behind them.
import { useEffect, useState } from 'react';

/** Shows "✓ …" for 1,800 ms after `flash()`. */
export function useFlash(): [boolean, () => void] {
  const [on, setOn] = useState(false);
  useEffect(() => {
    if (!on) return;
    const t = setTimeout(() => setOn(false), 1800);
    return () => clearTimeout(t);
  }, [on]);
  return [on, () => setOn(true)];
}

export function copy_text(text: string, done: () => void): void {
  navigator.clipboard?.writeText(text).then(done, () => undefined);
}

