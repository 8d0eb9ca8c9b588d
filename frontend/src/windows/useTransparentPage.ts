import { useEffect } from 'react';
import './transparentPage.css';

// The small windows draw only their pill: the page and its root stay
// transparent.
export function useTransparentPage() {
  useEffect(() => {
    document.body.classList.add('dictate-hud');
    return () => document.body.classList.remove('dictate-hud');
  }, []);
}
