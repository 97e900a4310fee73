// The current time for texts that age ("hace 5 min"), read again every `everyMs`.
import { useEffect, useState } from 'react';

export function useNow(everyMs = 60_000) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs]);
  return now;
}
