// The native file dialogs, loaded on demand: open and save through the host's dialog commands.
import { invoke } from './bridge.js';

// Shows the host's open dialog; resolves with the chosen path, a list of paths, or null.
export function open(options = {}) {
  if (typeof options === 'object') Object.freeze(options);
  return invoke('plugin:dialog|open', { options });
}

// Shows the host's save dialog; resolves with the chosen path or null.
export function save(options = {}) {
  if (typeof options === 'object') Object.freeze(options);
  return invoke('plugin:dialog|save', { options });
}
