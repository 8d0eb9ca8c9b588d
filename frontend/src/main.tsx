import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { ScaffoldPage } from './pages/ScaffoldPage';
import { windowKind } from './route';
import './styles.css';

const kind = windowKind(window.location.search);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ScaffoldPage kind={kind} compact={kind !== 'main'} />
  </StrictMode>,
);
