// The designer inside the desktop window.
import '@xyflow/react/dist/style.css';
import './designer.css';
import { Designer } from './shell/Designer';

export function AppShell() {
  return <Designer />;
}
