// Escape closes only the innermost open layer: editor windows, dialogs and menus register when
// they open, and the one opened last takes the key (among layers that open together, the inner
// one, which renders after its parent). A key that a field already claimed (default prevented,
// or stopped before the window) closes nothing.
import { useEffect, useRef } from 'react';

interface Layer { order: number; close(): void }

const layers: Layer[] = [];
let counter = 0;

function on_key(e: KeyboardEvent): void {
  if (e.key !== 'Escape' || e.defaultPrevented || layers.length === 0) return;
  const top = layers.reduce((a, b) => (b.order > a.order ? b : a));
  e.preventDefault();
  top.close();
}

/** Registers a layer (by default above every open one); the returned function removes it. */
export function push_escape_layer(close: () => void, order = ++counter): () => void {
  const layer: Layer = { order, close };
  if (layers.length === 0) window.addEventListener('keydown', on_key);
  layers.push(layer);
  return () => {
    const i = layers.indexOf(layer);
    if (i >= 0) layers.splice(i, 1);
    if (layers.length === 0) window.removeEventListener('keydown', on_key);
  };
}

/** Keeps a layer registered while `active`; a new `close` keeps the layer's place in the order. */
export function useEscapeLayer(close: () => void, active = true): void {
  const latest = useRef(close);
  const order = useRef(0);
  // Taken while rendering, so a parent opened together with a child stays below it.
  if (!active) order.current = 0;
  else if (order.current === 0) order.current = ++counter;
  useEffect(() => { latest.current = close; });
  useEffect(() => (active ? push_escape_layer(() => latest.current(), order.current) : undefined), [active]);
}
