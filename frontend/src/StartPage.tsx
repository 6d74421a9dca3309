// Chooses what the page shows: the designer inside the desktop window, only the notice elsewhere.
import { is_desktop } from './bridge';
import { AppShell } from './AppShell';
import { DesktopNotice } from './DesktopNotice';

export function StartPage() {
  return is_desktop() ? <AppShell /> : <DesktopNotice />;
}
