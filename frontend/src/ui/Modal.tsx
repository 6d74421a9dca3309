// A modal frame: title, close button ("×" unless the dialog names another glyph) and a press on
// the backdrop that closes it.
import type { ReactNode } from 'react';

export function Modal({ title, onClose, children, footer, width = 640, testId, closeGlyph = '×' }: { title: ReactNode; onClose: () => void; children: ReactNode; footer?: ReactNode; width?: number; testId?: string; closeGlyph?: string }) {
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal" role="dialog" data-testid={testId} style={{ width }}>
        <header className="modal__head"><h2>{title}</h2><button type="button" title="Close" onClick={onClose}>{closeGlyph}</button></header>
        <div className="modal__body">{children}</div>
        {footer && <footer className="modal__foot">{footer}</footer>}
      </div>
    </div>
  );
}
