// The clipboard commands' context for the lane canvases: the designer provides it once.
import { createContext } from 'react';
import type { ClipboardContext } from './clipboard_actions';

export const ClipboardCommands = createContext<ClipboardContext | null>(null);

/** The chord shown beside a menu entry: ⌘ on a Mac, Ctrl elsewhere. */
export const chord = (key: string) => `${/Mac|iPhone|iPad/.test(navigator.platform) ? '⌘' : 'Ctrl'}+${key}`;
