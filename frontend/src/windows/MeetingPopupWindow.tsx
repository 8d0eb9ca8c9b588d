import { emit } from '../bridge';

// The meeting pop-up: offers to stop a meeting that started for a call.
export function MeetingPopupWindow() {
  return (
    <main className="meeting-popup-window">
      <button type="button" onClick={() => void emit('meeting-popup:stop')}>
        Stop
      </button>
    </main>
  );
}
