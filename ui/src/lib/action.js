// Running one action of a screen at a time: busy while it runs, the text it yields shown as a
// success toast, its failure's text as an error toast.
import { useState } from 'react';
import { showToast } from '../stores/toasts.js';
import { errorText } from './errors.js';

// [busy, run]: run(action) sets busy, awaits the action, shows the text it yields (if any) as a
// success toast and then calls `after` (a reload); a failure shows its text as an error toast
// and skips `after`; busy ends either way.
export function useAction(after) {
  const [busy, setBusy] = useState(false);
  async function run(action) {
    setBusy(true);
    try {
      const text = await action();
      if (text) showToast(text);
      after?.();
    } catch (e) {
      showToast(errorText(e), 'error');
    } finally {
      setBusy(false);
    }
  }
  return [busy, run];
}
