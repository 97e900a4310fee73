// The interface's only access to the core: every command and event is named here.
export * from './commands.js';
export { onAiToken, onDataChanged, onPassWait } from './events.js';

// The native dialogs, from a chunk of their own loaded the first time one is used.
const dialogs = () => import('./dialog.js');

const CONFIG_FILTER = { name: 'Configuración de Quib', extensions: ['json'] };

// Asks for one folder; resolves with its path, or undefined when none was chosen.
export async function pickFolder(title = 'Elige una carpeta') {
  const chosen = await (await dialogs()).open({ directory: true, multiple: false, title });
  return typeof chosen === 'string' ? chosen : undefined;
}

export const pickDataRoot = () => pickFolder('Elige la carpeta raíz de tus datos');

// Asks where to save the exported configuration; resolves with the path or null.
export async function pickConfigToSave() {
  const today = new Date().toISOString().slice(0, 10);
  return (await dialogs()).save({
    title: 'Guardar la configuración de Quib',
    defaultPath: `Configuración de Quib ${today}.quib.json`,
    filters: [CONFIG_FILTER],
  });
}

// Asks for a configuration file to read; resolves with the path or null.
export async function pickConfigToOpen() {
  return (await dialogs()).open({
    multiple: false,
    title: 'Elige la configuración de Quib',
    filters: [CONFIG_FILTER],
  });
}
