import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { useMessages } from "../i18n";

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  /** While busy, Escape and outside presses are ignored and the close button is disabled. */
  busy?: boolean;
  className?: string;
  /** Shown above the heading; the caller's class then sets width, padding and corners. */
  artwork?: ReactNode;
}

/** The page's dialog: modal, focus kept inside, focus handed back to where it was when it opened. */
export function Modal({ open, onClose, title, description, children, busy = false, className, artwork }: ModalProps) {
  const messages = useMessages();
  // The element focused when the dialog opened; it gets the focus back if still in the document.
  const returnTo = useRef<HTMLElement | null>(null);

  const requestClose = (event?: Event) => {
    if (busy) {
      event?.preventDefault();
      return;
    }
    onClose();
  };

  const classes = ["modal", artwork ? "modal-art" : "modal-plain", className].filter(Boolean).join(" ");
  const optional = description === undefined ? { "aria-describedby": undefined } : {};

  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next) requestClose();
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="modal-overlay" />
        <Dialog.Content
          className={classes}
          {...optional}
          onOpenAutoFocus={() => {
            const active = document.activeElement;
            returnTo.current = active instanceof HTMLElement && active !== document.body ? active : null;
          }}
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            const target = returnTo.current;
            returnTo.current = null;
            if (target && target.isConnected) target.focus();
          }}
          onEscapeKeyDown={(event) => busy && event.preventDefault()}
          onPointerDownOutside={(event) => busy && event.preventDefault()}
          onInteractOutside={(event) => busy && event.preventDefault()}
        >
          {artwork}
          <div className="modal-heading">
            <Dialog.Title className="modal-title">{title}</Dialog.Title>
            {description !== undefined && (
              <Dialog.Description className="modal-description">{description}</Dialog.Description>
            )}
            <Dialog.Close asChild>
              <button type="button" className="modal-close" aria-label={messages.common.closeDialog} disabled={busy}>
                <X size={16} aria-hidden />
              </button>
            </Dialog.Close>
          </div>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
