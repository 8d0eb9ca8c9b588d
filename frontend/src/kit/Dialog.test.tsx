import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ModalDialog } from './Dialog';
import type { DialogLayer } from './dialogStack';
import { ToastHost } from './ToastHost';

// The browser's top layer as the dialogs' own methods leave it: each
// showModal() puts its dialog on top, close() takes it out.
let topLayer: HTMLDialogElement[] = [];
beforeEach(() => {
  topLayer = [];
  const showModal = HTMLDialogElement.prototype.showModal;
  const close = HTMLDialogElement.prototype.close;
  vi.spyOn(HTMLDialogElement.prototype, 'showModal').mockImplementation(function (this: HTMLDialogElement) {
    showModal.call(this);
    topLayer = [...topLayer.filter((dialog) => dialog !== this), this];
  });
  vi.spyOn(HTMLDialogElement.prototype, 'close').mockImplementation(function (this: HTMLDialogElement) {
    close.call(this);
    topLayer = topLayer.filter((dialog) => dialog !== this);
  });
});

afterEach(() => {
  vi.restoreAllMocks();
});

const drawnOrder = () => topLayer.map((dialog) => dialog.getAttribute('aria-labelledby'));

// One dialog per layer, each opened and closed from outside, with an input
// and two buttons; the Escapes each one received are counted.
function Layers({ open, escapes }: { open: DialogLayer[]; escapes: DialogLayer[] }) {
  return (
    <>
      {open.map((layer) => (
        <ModalDialog key={layer} layer={layer} labelledBy={layer} onEscape={() => escapes.push(layer)}>
          <h2 id={layer}>{layer}</h2>
          <input aria-label={`${layer} field`} />
          <button type="button" data-autofocus={layer === 'quit' ? true : undefined}>
            {layer} keep
          </button>
          <button type="button">{layer} last</button>
        </ModalDialog>
      ))}
    </>
  );
}

describe('the modal dialogs of a window', () => {
  // Whatever order they open in, the more urgent dialog is drawn above.
  it.each<[string, DialogLayer[], DialogLayer[]]>([
    ['the quit question while feedback is open', ['feedback', 'quit'], ['feedback', 'quit']],
    ['feedback while the quit question is open', ['quit', 'feedback'], ['feedback', 'quit']],
    ['the viewer and the detail under the quit question', ['quit', 'viewer', 'content'], ['content', 'viewer', 'quit']],
    ['all four, least urgent last', ['quit', 'feedback', 'viewer', 'content'], ['content', 'viewer', 'feedback', 'quit']],
    ['the detail, then the quit question, then the viewer', ['content', 'quit', 'viewer'], ['content', 'viewer', 'quit']],
  ])('orders by urgency: %s', (_name, opening, drawn) => {
    const escapes: DialogLayer[] = [];
    const view = render(<Layers open={[]} escapes={escapes} />);
    for (let count = 1; count <= opening.length; count += 1) {
      view.rerender(<Layers open={opening.slice(0, count)} escapes={escapes} />);
    }
    expect(drawnOrder()).toEqual(drawn);
    // Escape goes to the top one alone, then to the one beneath
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(escapes).toEqual([drawn[drawn.length - 1]]);
    view.rerender(<Layers open={opening.filter((layer) => layer !== drawn[drawn.length - 1])} escapes={escapes} />);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(escapes).toEqual([drawn[drawn.length - 1], drawn[drawn.length - 2]]);
  });

  it('an Escape a control in the dialog takes for itself closes nothing', () => {
    const escapes: DialogLayer[] = [];
    render(<Layers open={['content']} escapes={escapes} />);
    const field = screen.getByRole('textbox', { name: 'content field' });
    field.addEventListener('keydown', (event) => {
      event.preventDefault();
      event.stopPropagation();
    });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(escapes).toEqual([]);
    fireEvent.keyDown(screen.getByRole('button', { name: 'content keep' }), { key: 'Escape' });
    expect(escapes).toEqual(['content']);
  });

  it('focuses first, keeps Tab inside the top dialog and gives focus back on closing', () => {
    const escapes: DialogLayer[] = [];
    const view = render(
      <>
        <button type="button">opener</button>
        <Layers open={[]} escapes={escapes} />
      </>,
    );
    const opener = screen.getByRole('button', { name: 'opener' });
    opener.focus();
    const show = (open: DialogLayer[]) =>
      view.rerender(
        <>
          <button type="button">opener</button>
          <Layers open={open} escapes={escapes} />
        </>,
      );

    show(['content']);
    expect(screen.getByRole('textbox', { name: 'content field' })).toHaveFocus();
    const last = screen.getByRole('button', { name: 'content last' });
    last.focus();
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(screen.getByRole('textbox', { name: 'content field' })).toHaveFocus();
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(last).toHaveFocus();

    // the quit question takes focus on its marked button; Tab stays in it
    show(['content', 'quit']);
    expect(screen.getByRole('button', { name: 'quit keep' })).toHaveFocus();
    const quitLast = screen.getByRole('button', { name: 'quit last' });
    quitLast.focus();
    fireEvent.keyDown(quitLast, { key: 'Tab' });
    expect(screen.getByRole('textbox', { name: 'quit field' })).toHaveFocus();

    // a viewer opened beneath it leaves the focus where it is
    show(['content', 'quit', 'viewer']);
    expect(screen.getByRole('textbox', { name: 'quit field' })).toHaveFocus();

    // closing the top gives focus back to where it was in the one beneath
    show(['content', 'viewer']);
    expect(screen.getByRole('textbox', { name: 'viewer field' })).toHaveFocus();
    show(['content']);
    expect(last).toHaveFocus();
    show([]);
    expect(opener).toHaveFocus();
  });

  // A dialog keeps its buttons in its footer: a toast over it goes to the
  // top, where it covers none of them for its seconds.
  it('shows the toast inside the top dialog, over its backdrop, at the top, and back on the page after', () => {
    const toast = { id: 1, text: 'Copied' };
    function Page({ open }: { open: DialogLayer[] }) {
      const [escapes] = useState<DialogLayer[]>([]);
      return (
        <>
          <Layers open={open} escapes={escapes} />
          <ToastHost toast={toast} onClear={() => {}} />
        </>
      );
    }
    const host = () => screen.getByText('Copied').closest('[role=status]')!;
    const view = render(<Page open={['content', 'feedback']} />);
    expect(screen.getByText('Copied').closest('dialog')).toHaveAttribute('aria-labelledby', 'feedback');
    expect(host().className).toMatch(/top/);
    act(() => view.rerender(<Page open={['content']} />));
    expect(screen.getByText('Copied').closest('dialog')).toHaveAttribute('aria-labelledby', 'content');
    expect(host().className).toMatch(/top/);
    act(() => view.rerender(<Page open={[]} />));
    expect(screen.getByText('Copied').closest('dialog')).toBeNull();
    expect(host().className).not.toMatch(/top/);
  });
});
