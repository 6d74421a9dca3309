// What the code editor box takes and how it looks, shared by the box and its lazily loaded view.
import { EDITOR_BACKGROUND } from './harrier_language';

export interface CodeEditorProps {
  value: string;
  /** Receives the text after every edit (empty text for none). */
  onChange?: (text: string) => void;
  /** "harrier" for KXEL; typescript, python, java, go, rust (groovy, mojo); anything else is plain text. */
  language?: string;
  /** Incoming fields offered by the KXEL completion. */
  schema?: readonly { name: string; type?: string }[];
  /** Lane variables offered by the KXEL completion. */
  laneVars?: readonly { name: string; type?: string }[];
  /** Height in pixels (300). */
  height?: number;
  readOnly?: boolean;
  /** A text to insert at the cursor; onSnippetInserted is called once it is in. */
  snippetToInsert?: string;
  onSnippetInserted?: () => void;
  /** A template put around the selection: every "$selection" becomes the selected text ("$value" when none). */
  wrapToInsert?: string;
  onWrapInserted?: () => void;
}

export function editor_box_style(height: number) {
  return {
    height,
    border: '1px solid #2a3349',
    borderRadius: 4,
    overflow: 'hidden',
    background: EDITOR_BACKGROUND,
    color: '#8593b5',
    fontSize: 12,
  } as const;
}
