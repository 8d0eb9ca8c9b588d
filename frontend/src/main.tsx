import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { HudWindow } from './windows/HudWindow';
import { MainApp } from './windows/MainApp';
import { MeetingPopupWindow } from './windows/MeetingPopupWindow';
import { windowKind } from './windows/route';
import './styles.css';

const kind = windowKind(window.location.search);
if (kind !== 'main') document.documentElement.classList.add('compact-window');

const Root = kind === 'hud' ? HudWindow : kind === 'meetingpopup' ? MeetingPopupWindow : MainApp;

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
