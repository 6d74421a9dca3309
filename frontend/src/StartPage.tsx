// Chooses what the page shows: the designer inside the desktop window, only the notice elsewhere.
// Inside the window, the address flag "?kxel-harness" shows the KXEL try-out page instead.
import { Suspense, lazy } from 'react';
import { is_desktop } from './bridge';
import { AppShell } from './AppShell';
import { DesktopNotice } from './DesktopNotice';

const KxelHarness = lazy(() => import('./harness/KxelHarness'));

function harness_requested(): boolean {
  return new URLSearchParams(window.location.search).has('kxel-harness');
}

export function StartPage() {
  if (!is_desktop()) return <DesktopNotice />;
  if (harness_requested())
    return (
      <Suspense fallback={null}>
        <KxelHarness />
      </Suspense>
    );
  return <AppShell />;
}
