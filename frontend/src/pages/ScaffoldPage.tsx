import { useEffect, useState } from 'react';
import { emit, errorText, getVersion, invoke, listen } from '../bridge';
import type { WindowKind } from '../route';

interface Ping {
  from: WindowKind;
  at: string;
}

// A placeholder page: the window's name, the version, one command and one
// event carried through the bridge.
export function ScaffoldPage({ kind, compact }: { kind: WindowKind; compact?: boolean }) {
  const [version, setVersion] = useState('…');
  const [language, setLanguage] = useState('…');
  const [pings, setPings] = useState<Ping[]>([]);

  useEffect(() => {
    const unlisten = listen<Ping>('scaffold:ping', (ping) => {
      setPings((previous) => [ping, ...previous].slice(0, 3));
    });
    getVersion().then(setVersion, (error) => setVersion(errorText(error)));
    invoke<string>('system_display_language').then(
      (name) => setLanguage(name || '(none)'),
      (error) => setLanguage(errorText(error)),
    );
    emit('scaffold:ping', { from: kind, at: new Date().toLocaleTimeString() }).catch(() => {});
    return unlisten;
  }, [kind]);

  return (
    <main className={compact ? 'scaffold compact' : 'scaffold'}>
      <h1>ORVEL · {kind}</h1>
      <p>
        Version {version} · language {language}
      </p>
      {!compact && (
        <button
          type="button"
          onClick={() => emit('scaffold:ping', { from: kind, at: new Date().toLocaleTimeString() })}
        >
          Ping every window
        </button>
      )}
      <ul>
        {pings.map((ping, index) => (
          <li key={index}>
            ping from {ping.from} at {ping.at}
          </li>
        ))}
      </ul>
    </main>
  );
}
