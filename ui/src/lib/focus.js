// Giving the keyboard focus back to a control that a change disabled for a while: a disabled
// control drops the focus to the page body, where the keyboard user would have to start again.

const lost = () => document.activeElement === null || document.activeElement === document.body;

// Focuses `el` now when it can take the focus, or else as soon as it is enabled again, unless
// the focus has gone somewhere else meanwhile or `el` has left the page.
export function focusWhenEnabled(el) {
  if (!(el instanceof HTMLElement) || !el.isConnected || el === document.body) return;
  if (!el.disabled) {
    el.focus();
    return;
  }
  let observer = null;
  const stop = () => {
    observer?.disconnect();
    document.removeEventListener('focusin', stop);
  };
  observer = new MutationObserver(() => {
    if (el.disabled) return;
    stop();
    if (el.isConnected && lost()) el.focus();
  });
  observer.observe(el, { attributes: true, attributeFilter: ['disabled'] });
  document.addEventListener('focusin', stop);
}
