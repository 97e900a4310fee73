// Inicio, its proposal card and the feedback dialog over the fake bridge: answers that admit a
// limit and the improvement they lead to, the streamed answer, the card's values, effects,
// same-value sentence and each key's command, and what applying says.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { callsOf, emit, reply, resetBridge } from '../test/fakeBridge.js';
import { resetMoveQueue } from '../stores/moveQueue.js';
import { resetToasts, toastStore } from '../stores/toasts.js';
import FeedbackDialog from '../components/FeedbackDialog.jsx';
import Inicio, { admitsLimit } from './Inicio.jsx';
import ProposalCard from './ProposalCard.jsx';

const flags = vi.hoisted(() => ({ feedback: true }));
vi.mock('../api/bridge.js', () => import('../test/fakeBridge.js'));
vi.mock('../lib/features.js', () => ({
  get FEEDBACK_READY() {
    return flags.feedback;
  },
}));

const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

async function show(element, entries = ['/']) {
  const router = createMemoryRouter([{ path: '*', element }], { initialEntries: entries });
  render(<RouterProvider router={router} />);
  await settle();
  return router;
}

const toasts = () => toastStore.get().map(({ text, kind }) => ({ text, kind }));
const LIMIT = 'Aún no puedo hacerlo desde aquí.';
const PROPOSE = 'Proponerlo como mejora';

const overview = (over = {}) => ({
  downloads: { key: 'descargas', days: 30 },
  screenshots: { key: 'capturas', days: 21 },
  recycleBin: { key: 'papelera_reciclaje', days: 365 },
  photos: 'year',
  videos: 'year',
  folderExample: '12 Diciembre',
  duplicates: true,
  leftovers: false,
  systemClean: true,
  unusedPrograms: true,
  screenshotsApart: true,
  looseDocuments: false,
  autoDistribute: false,
  phone: 'android',
  ...over,
});

beforeEach(() => {
  resetBridge();
  resetToasts();
  resetMoveQueue();
  flags.feedback = true;
  reply('assistant_warmup', null);
  reply('organization_overview', overview());
  reply('settings_overview', { notifications: true });
  reply('organization_rule_preview', { items: 0, bytes: 0 });
  reply('organization_sorting_preview', { items: 0, bytes: 0 });
});

describe('answers that admit a limit', () => {
  it.each([
    [LIMIT, true],
    ['Todavia NO lo sé hacer', true],
    ['Eso no se puede: Windows no deja.', true],
    ['Puedo hacerlo ahora.', false],
    ['', false],
  ])('%s → %s', (answer, admits) => expect(admitsLimit(answer)).toBe(admits));

  const turns = [
    { question: '¿Ordenas mis PDF?', answer: LIMIT, id: 1 },
    {
      question: 'Borra las descargas',
      answer: LIMIT,
      id: 2,
      proposal: { key: 'descargas', value: '14', title: 'Descargas', after: '2 semanas' },
    },
  ];

  it('offers the improvement online, not beside a proposal, and opens the idea with the question', async () => {
    reply('assistant_state', { ready: true, online: true, history: turns });
    reply('feedback_send', { sent: true });
    await show(<Inicio />);
    const proposes = screen.getAllByRole('button', { name: PROPOSE });
    expect(proposes).toHaveLength(1);
    fireEvent.click(proposes[0]);
    const dialog = screen.getByRole('dialog', { name: 'Proponer una mejora' });
    const text = within(dialog).getByRole('textbox', { name: 'Tu idea' });
    expect(text.value).toBe('¿Ordenas mis PDF?');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Enviar' }));
    await settle();
    expect(callsOf('feedback_send').map((c) => c.args)).toEqual([
      { feedback: { kind: 'idea', area: 'otra', text: '¿Ordenas mis PDF?', diagnostics: false } },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(toasts()).toEqual([{ text: '¡Gracias! Ya nos ha llegado.', kind: 'success' }]);
  });

  it.each([
    ['offline', { ready: true, online: false, history: turns }, true],
    ['without the feedback command', { ready: true, online: true, history: turns }, false],
  ])('no improvement button %s', async (_, state, feedback) => {
    flags.feedback = feedback;
    reply('assistant_state', state);
    await show(<Inicio />);
    expect(screen.getAllByText(LIMIT)).toHaveLength(2);
    expect(screen.queryByRole('button', { name: PROPOSE })).toBeNull();
  });
});

describe('FeedbackDialog', () => {
  it('refuses a blank text without sending, and cannot take more than 2,000 characters', async () => {
    await show(<FeedbackDialog kind="idea" initialText="   " onClose={() => {}} onSent={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Enviar' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Escribe qué quieres contarnos.');
    expect(callsOf('feedback_send')).toHaveLength(0);
    expect(screen.getByRole('textbox', { name: 'Tu idea' }).maxLength).toBe(2000);
  });

  it('sends a problem with its diagnostics, as typed, and says when it waits for a connection', async () => {
    const sent = vi.fn();
    reply('feedback_send', { sent: false });
    await show(<FeedbackDialog kind="problema" onClose={() => {}} onSent={sent} />);
    expect(screen.getByRole('dialog', { name: 'Informar de un problema' })).toBeTruthy();
    fireEvent.change(screen.getByRole('textbox', { name: 'Qué ha pasado' }), { target: { value: ' falla ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Enviar' }));
    await settle();
    expect(callsOf('feedback_send')[0].args.feedback).toEqual({
      kind: 'problema',
      area: 'otra',
      text: ' falla ',
      diagnostics: true,
    });
    expect(sent).toHaveBeenCalledWith('¡Gracias! Lo hemos guardado y nos llegará en cuanto haya conexión.');
  });

  it('keeps the dialog, its text and the error when sending fails', async () => {
    reply('feedback_send', () => Promise.reject('Escríbelo en menos de 2.000 caracteres.'));
    const sent = vi.fn();
    await show(<FeedbackDialog kind="idea" initialText="una idea" onClose={() => {}} onSent={sent} />);
    fireEvent.click(screen.getByRole('button', { name: 'Enviar' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Escríbelo en menos de 2.000 caracteres.');
    expect(screen.getByRole('textbox', { name: 'Tu idea' }).value).toBe('una idea');
    expect(sent).not.toHaveBeenCalled();
  });
});

describe('the conversation', () => {
  it('streams the answer, then shows the turn; a failure puts the question back', async () => {
    reply('assistant_state', { ready: true, online: true, history: [] });
    let answer;
    reply('assistant_ask', () => new Promise((resolve, reject) => (answer = { resolve, reject })));
    await show(<Inicio />);
    const composer = () => screen.getByRole('textbox', { name: 'Pregunta para Quib' });
    fireEvent.change(composer(), { target: { value: 'hola' } });
    fireEvent.keyDown(composer(), { key: 'Enter', shiftKey: true });
    expect(callsOf('assistant_ask')).toHaveLength(0);
    fireEvent.keyDown(composer(), { key: 'Enter' });
    await settle();
    expect(screen.getByRole('status', { name: 'Quib está pensando' })).toBeTruthy();
    act(() => emit('quib-ia-token', 'Ho'));
    act(() => emit('quib-ia-token', 'la'));
    expect(screen.getByText('Hola')).toBeTruthy();
    await act(async () => answer.resolve({ question: 'hola', answer: '¡Hola!', id: 1 }));
    await settle();
    expect(within(screen.getByRole('log', { name: 'Conversación con Quib' })).getByText('¡Hola!')).toBeTruthy();
    expect(screen.queryByText('Hola')).toBeNull();

    // The composer moved into the dock below the transcript.
    fireEvent.change(composer(), { target: { value: 'otra' } });
    fireEvent.click(screen.getByRole('button', { name: 'Enviar pregunta' }));
    await settle();
    await act(async () => answer.reject('La IA de Quib ya está trabajando.'));
    await settle();
    expect(callsOf('assistant_ask').map((c) => c.args.question)).toEqual(['hola', 'otra']);
    expect(composer().value).toBe('otra');
    expect(screen.getByRole('alert').textContent).toBe('La IA de Quib ya está trabajando.');
  });

  it('keeps each card with its turn when the window of 40 turns moves on', async () => {
    const turn = (id, proposal) => ({ question: `p${id}`, answer: `r${id}`, id, ...(proposal && { proposal }) });
    const history = [
      turn(1, { key: 'fotos', value: 'yearMonth', title: 'Fotos', after: 'Por año y mes' }),
      turn(2, { key: 'descargas', value: '1', title: 'Descargas', after: '1 día' }),
      ...Array.from({ length: 38 }, (_, i) => turn(i + 3)),
    ];
    reply('assistant_state', { ready: true, online: true, history });
    reply('assistant_ask', () => turn(41));
    await show(<Inicio />);
    const downloads = () => screen.getByRole('group', { name: 'Cambio: Descargas' });
    fireEvent.click(within(downloads()).getByRole('button', { name: 'Ahora no' }));

    fireEvent.change(screen.getByRole('textbox', { name: 'Pregunta para Quib' }), { target: { value: 'otra' } });
    fireEvent.click(screen.getByRole('button', { name: 'Enviar pregunta' }));
    await settle();
    expect(screen.queryByText('r1')).toBeNull();
    expect(screen.queryByRole('group', { name: 'Cambio: Fotos' })).toBeNull();
    expect(within(downloads()).getByText('Vale, no he cambiado nada.')).toBeTruthy();
    expect(within(downloads()).queryByRole('button')).toBeNull();
    expect(within(downloads()).getByText('1 mes')).toBeTruthy();
  });

  it('"/?mejora" fills the composer and leaves the address on the next tick', async () => {
    vi.useFakeTimers();
    try {
      reply('assistant_state', { ready: true, online: true, history: [] });
      const router = await show(<Inicio />, ['/?mejora']);
      await act(async () => vi.advanceTimersByTime(1));
      const composer = screen.getByRole('textbox', { name: 'Pregunta para Quib' });
      expect(composer.value).toBe('Propongo una mejora para Quib: ');
      expect(router.state.location.search).toBe('');
      expect(router.state.historyAction).toBe('REPLACE');
      expect(document.activeElement).toBe(composer);
    } finally {
      vi.useRealTimers();
    }
  });

  it('without a service says it is not set up and takes no question', async () => {
    reply('assistant_state', { ready: false, online: false, history: [] });
    await show(<Inicio />);
    expect(screen.getByText('La IA no está configurada.')).toBeTruthy();
    expect(screen.getByRole('textbox', { name: 'Pregunta para Quib' }).disabled).toBe(true);
    expect(screen.getByRole('button', { name: '¿Por qué tengo poco espacio?' }).disabled).toBe(true);
  });
});

describe('ProposalCard', () => {
  const card = (key, value, title, after) => show(<ProposalCard proposal={{ key, value, title, after }} />);
  const group = (title) => screen.getByRole('group', { name: `Cambio: ${title}` });

  it.each([
    ['capturas', '7', 'Capturas de pantalla', '1 semana', '3 semanas'],
    ['papelera_reciclaje', '7', 'Papelera de reciclaje', '1 semana', '1 año'],
  ])('%s now reads its days as the assistant words them', async (key, value, title, after, before) => {
    await card(key, value, title, after);
    expect(within(group(title)).getByText(before)).toBeTruthy();
  });

  it.each([
    ['1 MES', 30],
    ['1 mes', 30],
    ['2 meses', 60],
  ])('"%s" against %i days is already so', async (after, days) => {
    reply('organization_overview', overview({ downloads: { key: 'descargas', days } }));
    await card('descargas', String(days), 'Descargas', after);
    expect(screen.getByText('Ya lo tienes así: no hace falta cambiar nada.')).toBeTruthy();
    expect(screen.queryAllByRole('button')).toHaveLength(0);
  });

  it.each([
    ['descargas', ' Se pueden recuperar durante 30 días.'],
    ['papelera_reciclaje', ''],
  ])('the effect of %s', async (key, recover) => {
    reply('organization_rule_preview', { items: 1200, bytes: 1536 });
    await card(key, '7', 'Días', '1 semana');
    expect(screen.getByText(`Ahora se eliminarán 1.200 elementos (1,5 KB).${recover}`)).toBeTruthy();
    expect(callsOf('organization_rule_preview')[0].args).toEqual({ key, days: 7 });
  });

  it('moving the big programs with one from the Store and one blocked offers no button', async () => {
    reply('programs_overview', {
      applicationsDir: 'D:\\Biblioteca\\Aplicaciones',
      systemDrive: 'C:',
      programs: [
        { key: 'store:fotos', name: 'Fotos', bytes: 10, advice: 'moveToApplications', origin: 'store' },
        { key: 'juego', name: 'Juego', bytes: 20, advice: 'moveToApplications', origin: 'desktop' },
        { key: 'ok', name: 'Nota', bytes: 5, advice: 'ok', origin: 'desktop' },
      ],
    });
    reply('programs_movable', {
      movable: [{ key: 'store:fotos', method: { kind: 'store' } }],
      blocked: [{ key: 'juego', reason: 'Lo usa Windows.' }],
    });
    await card('mover_programas', '', 'Mover los programas grandes', '');
    expect(
      screen.getByText(
        'Ahora no hay ningún programa grande que pueda mover yo solo. Fotos es de Microsoft Store: se mueve desde Programas, con «Mover a D:». Juego no se puede mover sin riesgo.',
      ),
    ).toBeTruthy();
    expect(screen.queryAllByRole('button')).toHaveLength(0);
  });

  it.each([
    ['descargas', '14', 'organization_set_rule', [{ key: 'descargas', days: 14 }]],
    ['capturas', 'nunca', 'organization_set_rule', [{ key: 'capturas', days: null }]],
    ['fotos', 'yearMonth', 'organization_set_sorting', [{ video: false, sorting: 'yearMonth' }]],
    ['videos', 'none', 'organization_set_sorting', [{ video: true, sorting: 'none' }]],
    [
      'fotos_y_videos',
      'year',
      'organization_set_sorting',
      [
        { video: false, sorting: 'year' },
        { video: true, sorting: 'year' },
      ],
    ],
    ['carpetas', 'Semana {semana}', 'organization_set_folder_format', [{ template: 'Semana {semana}' }]],
    ['copias_repetidas', 'si', 'organization_set_duplicates', [{ on: true }]],
    ['restos', 'si', 'organization_set_switch', [{ name: 'restos', on: true }]],
    ['sistema', 'no', 'organization_set_switch', [{ name: 'sistema', on: false }]],
    ['sin_uso', 'si', 'organization_set_switch', [{ name: 'sinUso', on: true }]],
    ['apartar_capturas', 'si', 'organization_set_switch', [{ name: 'capturas', on: true }]],
    ['documentos_sueltos', 'si', 'organization_set_switch', [{ name: 'documentos', on: true }]],
    ['programas_grandes', 'si', 'organization_set_auto_distribute', [{ on: true }]],
    ['avisos', 'no', 'settings_set_notifications', [{ on: false }]],
    ['movil', 'iphone', 'organization_set_phone', [{ phone: 'iphone' }]],
  ])('%s applies through %s', async (key, value, command, args) => {
    reply(command, null);
    await card(key, value, 'Ajuste', 'nuevo');
    fireEvent.click(screen.getByRole('button', { name: 'Hacer el cambio' }));
    await settle();
    expect(callsOf(command).map((c) => c.args)).toEqual(args);
    expect(screen.getByText('Hecho: ajuste, nuevo.')).toBeTruthy();
  });

  it.each([
    [{ ran: false }, 'Ya estaba trabajando: lo termino en un momento.'],
    [{ ran: true, organized: 0, cleaned: 0, freedBytes: 0 }, 'Hecho: todo estaba ya en orden.'],
    [{ ran: true, organized: 3, cleaned: 1200, freedBytes: 1536 }, 'Hecho: he ordenado 3 y quitado 1.200 (1,5 KB).'],
  ])('"limpiar_ahora" runs clean_now and tells its report', async (report, text) => {
    reply('clean_now', report);
    await card('limpiar_ahora', '', 'Limpiar y ordenar ahora', '');
    expect(screen.getByText('Ordeno y limpio ahora, sin esperar a la próxima pasada.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Hacerlo ahora' }));
    await settle();
    expect(callsOf('clean_now')).toHaveLength(1);
    expect(toasts()).toEqual([{ text, kind: 'success' }]);
  });

  it('"copia_ahora" starts the copy', async () => {
    reply('backup_now', null);
    await card('copia_ahora', '', 'Hacer la copia ahora', '');
    fireEvent.click(screen.getByRole('button', { name: 'Hacerlo ahora' }));
    await settle();
    expect(callsOf('backup_now')).toHaveLength(1);
    expect(toasts()).toEqual([{ text: 'Hecho: he empezado la copia. Verás cómo va en el lateral.', kind: 'success' }]);
  });

  it('"mover_programas" moves what it can by itself through the move queue', async () => {
    reply('programs_overview', {
      applicationsDir: 'D:\\Biblioteca\\Aplicaciones',
      systemDrive: 'C:',
      programs: [
        { key: 'editor', name: 'Editor', bytes: 2048, advice: 'moveToApplications', origin: 'desktop' },
        { key: 'visor', name: 'Visor', bytes: 1024, advice: 'moveToApplications', origin: 'desktop' },
      ],
    });
    reply('programs_movable', {
      movable: [
        { key: 'editor', method: { kind: 'link', folder: 'C:\\Program Files\\Editor' } },
        { key: 'visor', method: { kind: 'winget', id: 'Visor.Visor' } },
      ],
      blocked: [],
    });
    reply('program_move', ({ key }) => ({ ok: key === 'editor', message: `${key} movido`, waiting: false }));
    await card('mover_programas', '', 'Mover los programas grandes', '');
    expect(screen.getByText('Moveré a D: Editor y Visor: 3 KB menos en C:. Siguen funcionando igual.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Moverlos' }));
    await settle();
    expect(callsOf('program_move').map((c) => c.args)).toEqual([
      { key: 'editor', allowReinstall: true },
      { key: 'visor', allowReinstall: true },
    ]);
    expect(screen.getByText('Hecho: he movido Editor a D: (2 KB libres más en C:).')).toBeTruthy();

    resetToasts();
    reply('program_move', () => ({ ok: false, message: 'No', waiting: false }));
    await card('mover_programas', '', 'Mover otra vez', '');
    fireEvent.click(within(group('Mover otra vez')).getByRole('button', { name: 'Moverlos' }));
    await settle();
    expect(toasts()).toContainEqual({
      text: 'No he podido mover ningún programa. En el lateral tienes el motivo.',
      kind: 'error',
    });
  });

  it.each([
    ['desinstalar_programa', 'Desinstalar', '?desinstalar=Suite%20-%20es'],
    ['mover_programa', 'Mover', '?mover=Suite%20-%20es'],
  ])('"%s" opens Programas on the program', async (key, button, search) => {
    const router = await card(key, 'Suite - es', 'Programa', 'Suite');
    fireEvent.click(screen.getByRole('button', { name: button }));
    await settle();
    expect(router.state.location.pathname).toBe('/programas');
    expect(router.state.location.search).toBe(search);
  });

  it('says what it did, and declines an unknown change', async () => {
    reply('organization_set_rule', null);
    await card('descargas', '14', 'Descargas', '2 semanas');
    fireEvent.click(screen.getByRole('button', { name: 'Hacer el cambio' }));
    await settle();
    expect(toasts()).toEqual([{ text: 'Hecho: descargas, 2 semanas.', kind: 'success' }]);

    resetToasts();
    await card('girar_pantalla', 'si', 'Girar la pantalla', 'Sí');
    const unknown = group('Girar la pantalla');
    expect(unknown.querySelector('.proposal-effect')).toBeNull();
    fireEvent.click(within(unknown).getByRole('button', { name: 'Hacer el cambio' }));
    await settle();
    expect(toasts()).toEqual([{ text: 'Este cambio todavía no lo sé hacer.', kind: 'error' }]);
    expect(within(unknown).getByRole('button', { name: 'Hacer el cambio' })).toBeTruthy();
  });

  it('"Ahora no" changes nothing', async () => {
    await card('descargas', '14', 'Descargas', '2 semanas');
    fireEvent.click(screen.getByRole('button', { name: 'Ahora no' }));
    expect(screen.getByText('Vale, no he cambiado nada.')).toBeTruthy();
    expect(callsOf('organization_set_rule')).toHaveLength(0);
  });
});
