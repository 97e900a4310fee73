// The look at the PC that the first-run wizard and the review page share: asked once when they
// mount, with a line for each finding as it arrives.
import { useEffect, useState } from 'react';
import {
  organizationOverview,
  organizerOverview,
  programsMovable,
  programsOverview,
  recognitionScan,
  wizardCleanupPreview,
  wizardState,
} from '../api/index.js';
import { errorText } from '../lib/errors.js';
import { buildPlan, mediaCount, movablePrograms, TEXT } from './setupModel.js';

// The downloads rule's preview with the plan's days, from the real folders the finish switches
// the rule on for, or null without the rule or the preview.
async function previewDownloads(plan) {
  const rule = plan.rules.find((r) => r.key === 'descargas');
  if (!rule) return null;
  try {
    const { items, bytes } = await wizardCleanupPreview('descargas', rule.days);
    return { days: rule.days, active: rule.active, items, bytes };
  } catch {
    return null;
  }
}

const orNull = (promise) => promise.then((v) => v, () => null);

// {found (the lines so far), error, data, retry} where data, once everything has answered, is
// {state, recognition, programs, current, inputs, downloads, plan}. A failure of the state or of
// the scan is the error and the gathering stops there (`retry` starts it again); the rest fall
// back to nothing.
export function useSetupGathering() {
  const [found, setFound] = useState([]);
  const [error, setError] = useState(null);
  const [data, setData] = useState(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    setFound([]);
    setError(null);
    const add = (line) => live && setFound((lines) => [...lines, line]);
    const state = wizardState();
    const recognition = recognitionScan().then((scan) => {
      add(TEXT.disksLine(scan.disks ?? []));
      add(TEXT.media(mediaCount(scan.media ?? [])));
      return scan;
    });
    const programs = Promise.all([programsOverview(), programsMovable()]).then(
      ([overview, movable]) => {
        add(TEXT.programsFound(overview?.programs?.length ?? 0));
        return movablePrograms(overview, movable);
      },
      () => [],
    );
    const inputs = orNull(organizerOverview('real').then((o) => (o?.inputs ?? []).map((i) => i.path)));
    const current = orNull(organizationOverview());
    Promise.all([state, recognition, programs, inputs, current]).then(
      async ([s, scan, movable, paths, overview]) => {
        const plan = buildPlan(s);
        const downloads = await previewDownloads(plan);
        if (!live) return;
        setData({
          state: s,
          recognition: scan,
          programs: movable,
          current: s.done ? overview : null,
          inputs: paths,
          downloads,
          plan,
        });
      },
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [attempt]);

  return { found, error, data, retry: () => setAttempt((n) => n + 1) };
}
