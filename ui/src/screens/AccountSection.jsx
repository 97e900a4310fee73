// The "Tu cuenta" section of Ajustes: the optional Google account, with the switch that shares
// how Quib is used and the way out; without an account, the way in when this build has one.
import { useCallback, useEffect, useRef, useState } from 'react';
import { LogOut, Share2, UserRound } from 'lucide-react';
import { accountSetSharing, accountSignIn, accountSignOut, accountStatus } from '../api/index.js';
import GoogleSignInButton from '../components/GoogleSignInButton.jsx';
import { SettingsGroup, SettingsRow } from '../components/SettingsRow.jsx';
import { SwitchToggle } from '../components/widgets.jsx';
import { useAction } from '../lib/action.js';

export const TEXT_ACCOUNT_TITLE = 'Tu cuenta';
export const TEXT_SHARING = 'Compartir datos para mejorar Quib';
export const TEXT_SHARING_DETAIL = 'Solo cómo se usa Quib y sus fallos. Nunca tus archivos ni sus nombres.';
export const TEXT_SIGN_OUT = 'Cerrar sesión';
export const TEXT_SIGN_OUT_DETAIL = 'Quib sigue funcionando igual en este PC.';
export const TEXT_ACCOUNT = 'Cuenta de Quib';
export const TEXT_SIGN_IN_DETAIL = 'Entra con tu cuenta de Google. Tus archivos no salen nunca de tu PC.';
export const TEXT_ACCOUNTS_SOON = 'Muy pronto podrás entrar con tu cuenta de Google.';

// The photo's address comes from outside: only an https address is drawn, and without telling
// that server which page asks for it.
export function isSafePhoto(photo) {
  if (typeof photo !== 'string' || photo === '') return false;
  try {
    return new URL(photo).protocol === 'https:';
  } catch {
    return false;
  }
}

// The first letter of the name, upper-cased ("" for an empty name).
export const initialOf = (name) => (Array.from(String(name ?? ''))[0] ?? '').toUpperCase();

// The profile's photo, or the tile with its initial when there is none, it is no https address
// or it fails to load.
function ProfileTile({ profile }) {
  const [failed, setFailed] = useState(false);
  if (isSafePhoto(profile.photo) && !failed) {
    return (
      <img
        className="account-photo"
        src={profile.photo}
        alt=""
        referrerPolicy="no-referrer"
        onError={() => setFailed(true)}
      />
    );
  }
  return (
    <span className="account-photo account-letter" aria-hidden="true">
      {initialOf(profile.name)}
    </span>
  );
}

export default function AccountSection() {
  const [status, setStatus] = useState(null);
  const [busy, run] = useAction();

  const mounted = useRef(true);
  // Reads the status; a failure keeps what is shown (before the first answer, the section
  // stays out).
  const loadStatus = useCallback(() => {
    accountStatus().then(
      (answer) => mounted.current && setStatus(answer),
      () => {},
    );
  }, []);

  // Read once when the section mounts.
  useEffect(() => {
    mounted.current = true;
    loadStatus();
    return () => {
      mounted.current = false;
    };
  }, [loadStatus]);

  if (!status) return null;
  const keepProfile = (profile) => setStatus((s) => ({ ...s, profile }));
  const profile = status.profile;
  return (
    <SettingsGroup title={TEXT_ACCOUNT_TITLE}>
      {profile ? (
        <>
          <SettingsRow
            tile={<ProfileTile key={profile.photo} profile={profile} />}
            title={profile.name}
            detail={profile.email}
          />
          <SettingsRow icon={Share2} title={TEXT_SHARING} detail={TEXT_SHARING_DETAIL}>
            <SwitchToggle
              label={TEXT_SHARING}
              quiet
              checked={profile.sharing}
              disabled={busy}
              onChange={(on) =>
                run(async () => {
                  try {
                    keepProfile(await accountSetSharing(on));
                  } catch (e) {
                    // The core may have stored the choice before the part that failed (the
                    // cloud): the switch shows what is stored, not what was there before.
                    loadStatus();
                    throw e;
                  }
                })
              }
            />
          </SettingsRow>
          <SettingsRow
            icon={LogOut}
            title={TEXT_SIGN_OUT}
            detail={TEXT_SIGN_OUT_DETAIL}
            disabled={busy}
            onClick={() =>
              run(async () => {
                await accountSignOut();
                keepProfile(null);
              })
            }
          />
        </>
      ) : (
        <SettingsRow
          icon={UserRound}
          title={TEXT_ACCOUNT}
          detail={status.available ? TEXT_SIGN_IN_DETAIL : TEXT_ACCOUNTS_SOON}
        >
          {status.available && (
            <GoogleSignInButton
              busy={busy}
              onClick={() => run(async () => keepProfile(await accountSignIn()))}
            />
          )}
        </SettingsRow>
      )}
    </SettingsGroup>
  );
}
